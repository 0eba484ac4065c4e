// Broken pipe input through postern-broker: this test process is the client
// that --proc= names, so that it can write raw packets and descriptors to the
// broker's socket file as any program of the user could.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "client/PosternClient.h"
#include "tests/support/BrokenMessages.h"
#include "tests/support/BrokerProcess.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/RawPacketSocket.h"
#include "tests/support/ServerPipe.h"

namespace {

using postern::testing::BrokenMessage;
using postern::testing::BrokenMessages;
using postern::testing::BrokerProcess;
using postern::testing::OpenDescriptors;
using postern::testing::RawPacketSocket;
using postern::testing::ScopedPipeDir;
using postern::testing::SendBrokenMessage;
using postern::testing::Word;

constexpr auto kGenerous = std::chrono::seconds(20);
constexpr char kNoSupport[] = "SendMailResponse?error=-2147221246";

// A folder without mapi32.so: every request is answered at once, without MAPI.
class EmptyFolder {
 public:
  EmptyFolder() {
    char pattern[] = "/tmp/postern-no-mapi-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~EmptyFolder() { std::filesystem::remove_all(path); }
  std::string path;
};

// Waits until the broker holds no more than `count` descriptors (a finished
// channel reaped meanwhile may take one below); the count it ended with.
size_t WaitForDescriptors(pid_t broker, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t now = OpenDescriptors(broker);
  while (now > count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = OpenDescriptors(broker);
  }
  return now;
}

// The broker's count once it has not changed for a while.
size_t SettledDescriptors(pid_t broker) {
  size_t count = OpenDescriptors(broker);
  for (int still = 0; still < 20;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t now = OpenDescriptors(broker);
    still = now == count ? still + 1 : 0;
    count = now;
  }
  return count;
}

TEST(BrokerPipeInputTest, BrokenMessagesEndTheirConnectionOnlyAndLeaveNoDescriptorInTheBroker) {
  ScopedPipeDir pipes;
  EmptyFolder noMapi;
  BrokerProcess broker(" --ipc=hostile --proc=" + std::to_string(getpid()), {{"POSTERN_DLL_PATH", noMapi.path}});
  ASSERT_TRUE(broker.waitForPipe("hostile", kGenerous)) << broker.standardError();
  PosternClient steady;
  ASSERT_EQ(steady.connect("hostile"), 0u);
  PosternResponse response;
  ASSERT_EQ(steady.request(1, "Ping", response), 0u);
  EXPECT_EQ(response.payload, kNoSupport);
  // A channel that has ended keeps its thread until the next connection reaps
  // it, so the count is taken with one such channel, as after each case.
  {
    PosternClient passing;
    ASSERT_EQ(passing.connect("hostile"), 0u);
    ASSERT_EQ(passing.request(1, "Ping", response), 0u);
  }
  const size_t baseline = SettledDescriptors(broker.pid());

  uint32_t id = 1;
  for (const bool onHeader : {false, true}) {
    for (const BrokenMessage& broken : BrokenMessages()) {
      SCOPED_TRACE(std::string(broken.name) + (onHeader ? ", as the first header word" : ", as the payload"));
      auto raw = std::make_unique<RawPacketSocket>(pipes.path() + "/hostile");
      ASSERT_TRUE(raw->connected());
      if (!onHeader) {
        for (uint32_t word : {0xFFFE00FFu, 0x00010000u, static_cast<uint32_t>(getpid()), 7u, 7u})
          ASSERT_TRUE(raw->send(Word(word)));
      }
      ASSERT_TRUE(SendBrokenMessage(*raw, broken));
      EXPECT_TRUE(raw->peerEnded(20000)) << "the broker ends this connection";
      raw.reset();
      EXPECT_LE(WaitForDescriptors(broker.pid(), baseline), baseline);
      // The other connection goes on.
      ASSERT_EQ(steady.request(++id, "Ping", response), 0u);
      EXPECT_EQ(response.id, id);
    }
  }
  EXPECT_TRUE(broker.running());
  EXPECT_EQ(broker.standardError(), "");
}

}  // namespace
