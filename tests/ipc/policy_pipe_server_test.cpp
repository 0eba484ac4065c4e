// The policy pipe's server side in one process: a server thread answering with
// the shared loop and the bounded read, askers on the test's threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/BrokerPolicyCheckerImpl.h"
#include "ipc/PolicyMessages.h"
#include "ipc/PolicyPipeServer.h"
#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "platform/scoped_handle.h"
#include "tests/support/ChildProcess.h"

using postern::testing::ScopedPipeDir;

namespace {

using Clock = std::chrono::steady_clock;

// Serves the policy broker "server" until it goes: allows "/tmp/allowed" only,
// and records how each read of a question ended.
class PolicyServer {
 public:
  explicit PolicyServer(DWORD readTimeoutMs) : readTimeoutMs(readTimeoutMs) {
    stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle first(CreatePolicyPipeInstance(path));
    EXPECT_TRUE(stop && first);
    server = std::thread([this, first = std::move(first)]() mutable {
      stopped = ServePolicyPipe(
          path, std::move(first), [this](HANDLE pipe, HANDLE stopEvent) { answer(pipe, stopEvent); }, stop.get());
    });
  }
  ~PolicyServer() {
    if (server.joinable()) end();
  }

  // Stops the server; true when it ended for the stop, with every asker done.
  bool end() {
    SetEvent(stop.get());
    server.join();
    return stopped;
  }
  // Askers handed to an answerer so far.
  int answering() const { return handed; }
  std::vector<PolicyRead> reads() {
    std::lock_guard<std::mutex> held(lock);
    return seen;
  }

  const std::u16string path = PolicyPipePath(u"server");

 private:
  void answer(HANDLE pipe, HANDLE stopEvent) {
    ++handed;
    PolicyRequest request{};
    DWORD size = 0;
    const PolicyRead read = ReadPolicyRequest(pipe, request, size, readTimeoutMs, stopEvent);
    {
      std::lock_guard<std::mutex> held(lock);
      seen.push_back(read);
    }
    if (read != PolicyRead::Complete) return;
    const bool allowed = size == sizeof request && request.type == PolicyRequest::kPathCheck &&
                         PolicyRequestPath(request.payload, request.payloadLength) == u"/tmp/allowed";
    WritePolicyReply(pipe, request, allowed ? kPolicyAllowed : kPolicyRefused);
  }

  DWORD readTimeoutMs;
  ScopedHandle stop;
  std::thread server;
  bool stopped = false;
  std::atomic<int> handed{0};
  std::mutex lock;
  std::vector<PolicyRead> seen;
};

HANDLE Connect(const std::u16string& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Askers that connect and say nothing, more of them than are answered at once:
// a question is still answered at once, and each silent one is let go after
// the read time-out.
TEST(PolicyPipeServerTest, SilentAskersHoldUpNoQuestion) {
  ScopedPipeDir pipes;
  PolicyServer server(300);
  BrokerPolicyCheckerImpl checker(BrokerPolicyCheckerImpl::kDefaultProbes, 10000);
  ASSERT_TRUE(checker.connect(u"server"));
  std::vector<ScopedHandle> silent;
  for (unsigned i = 0; i < kPolicyAskersAtOnce + 4; ++i) {
    silent.emplace_back(Connect(server.path));
    ASSERT_TRUE(silent.back());
  }
  const auto started = Clock::now();
  EXPECT_TRUE(checker.isPathAllowed(u"/tmp/allowed"));
  EXPECT_FALSE(checker.isPathAllowed(u"/tmp/other"));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  for (ScopedHandle& pipe : silent) {
    char byte = 0;
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(pipe.get(), &byte, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  }
  EXPECT_TRUE(server.end());
  const std::vector<PolicyRead> reads = server.reads();
  EXPECT_EQ(std::count(reads.begin(), reads.end(), PolicyRead::Failed), static_cast<long>(silent.size()));
  EXPECT_EQ(std::count(reads.begin(), reads.end(), PolicyRead::Complete), 2);
}

// How a read ends for each kind of message, and what the asker gets back.
TEST(PolicyPipeServerTest, ReadsOneMessageAndRefusesAnOversizedOneWhole) {
  ScopedPipeDir pipes;
  PolicyServer server(300);
  struct Case {
    const char* what;
    size_t bytes;  // 0: nothing is sent
    PolicyRead read;
    bool replied;
  } cases[] = {
      {"a whole request", sizeof(PolicyRequest), PolicyRead::Complete, true},
      {"a short request, judged by the answerer", 4, PolicyRead::Complete, true},
      {"a message larger than a request", sizeof(PolicyRequest) + 100, PolicyRead::TooLong, false},
      {"nothing within the read time-out", 0, PolicyRead::Failed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedHandle pipe(Connect(server.path));
    ASSERT_TRUE(pipe);
    std::string message(c.bytes, '\0');
    const uint32_t type = 7;
    if (c.bytes >= sizeof type) std::memcpy(message.data(), &type, sizeof type);
    DWORD transferred = 0;
    if (c.bytes != 0) {
      ASSERT_TRUE(WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), &transferred, nullptr));
    }
    PolicyReply reply{};
    const bool replied = ReadFile(pipe.get(), &reply, sizeof reply, &transferred, nullptr) != FALSE;
    EXPECT_EQ(replied, c.replied);
    if (replied) {
      EXPECT_EQ(transferred, sizeof reply);
      EXPECT_EQ(reply.type, type);
      EXPECT_EQ(reply.result, kPolicyRefused);
    }
  }
  EXPECT_TRUE(server.end());
  const std::vector<PolicyRead> reads = server.reads();
  ASSERT_EQ(reads.size(), std::size(cases));
  for (size_t i = 0; i < reads.size(); ++i) EXPECT_EQ(reads[i], cases[i].read) << cases[i].what;
}

// Stopping ends the askers' reads too, long before their own time-out.
TEST(PolicyPipeServerTest, StopEndsTheReadsThatWait) {
  ScopedPipeDir pipes;
  PolicyServer server(60000);
  ScopedHandle silent(Connect(server.path));
  ASSERT_TRUE(silent);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (server.answering() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.answering(), 1);
  const auto started = Clock::now();
  EXPECT_TRUE(server.end());
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(server.reads(), std::vector<PolicyRead>{PolicyRead::Failed});
}

}  // namespace
