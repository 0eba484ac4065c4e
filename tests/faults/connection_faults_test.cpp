// Faults on the broker's connections while a SendMail goes through the real
// provider: random bytes on another connection of the client, and every
// instance of the pipe in use. The mail goes through whole either way.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/faults/FaultSetup.h"

namespace {

using namespace postern::testing;

std::string RandomHex(std::mt19937& random, size_t bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < bytes; ++i) {
    const unsigned value = random() & 0xFF;
    hex += kDigits[value >> 4];
    hex += kDigits[value & 0xF];
  }
  return hex;
}

class ConnectionFaults : public ::testing::Test {
 protected:
  ConnectionFaults() {
    user.writeProfile();
    attachment = user.shared("data.bin");
    std::string bytes;
    for (int i = 0; i < (1 << 20); ++i) bytes += static_cast<char>(i * 7 + i / 251);
    WriteFile(attachment, bytes);
  }
  // The one message in Sent, its attachment compared with the file.
  void expectSentWhole(const std::string& subject) {
    StoreCheck check = ExpectOnlyWholeMessages(user.store());
    EXPECT_EQ(check.subjects(".Sent"), std::vector<std::string>{subject});
    EXPECT_TRUE(check.subjects(".Outbox").empty());
    std::vector<std::string> sent = user.messages(user.store(), ".Sent");
    ASSERT_EQ(sent.size(), 1u);
    Json mail = ReadMail(sent[0], {attachment});
    ASSERT_EQ(mail["attachments"].size(), 1u);
    EXPECT_EQ(mail["attachments"][0]["same"], true);
  }

  FaultUser user;
  std::string attachment;
};

TEST_F(ConnectionFaults, RandomBytesOnOneConnectionEndOnlyThatOneWhileTheOtherIsServed) {
  FaultBroker broker(user);
  ASSERT_EQ(broker.connect(), 0) << broker.broker.standardError();
  ASSERT_EQ(broker.connect(), 1);
  ASSERT_TRUE(broker.send(1, 1, SendMailPayload("beside noise", attachment)));
  // Packets of every size class, some shaped as a header, while the mail is composed.
  std::mt19937 random(20261225);
  for (size_t size : {1, 3, 4, 19, 20, 21, 64, 4096, 65536}) {
    const std::string answer = broker.agent.command("raw 0 " + RandomHex(random, size));
    EXPECT_TRUE(answer == "ok" || answer.rfind("error ", 0) == 0) << answer;
  }
  EXPECT_EQ(broker.read(1, 1), kSent);
  EXPECT_EQ(broker.agent.command("read 0").rfind("error ", 0), 0u) << "the noisy connection was ended";
  EXPECT_EQ(broker.ask(1, 2, ProviderPayload("AutoCompleteFileName", {{"displayName", "Mail"}})),
            "SendMailResponse?displayName=Work&error=0");
  EXPECT_EQ(broker.end(), 0);
  EXPECT_EQ(broker.broker.standardError(), "");
  expectSentWhole("beside noise");
}

// Requests on several connections at once: each channel loads the provider,
// logs on and submits into the one store (whose Outbox lock orders the
// transport runs), and every mail arrives whole, once.
TEST_F(ConnectionFaults, SendMailsOnSeveralConnectionsAtOnceAllArriveWholeAndOnce) {
  FaultBroker broker(user);
  constexpr int kConnections = 6;
  std::vector<std::string> subjects;
  for (int i = 0; i < kConnections; ++i) {
    ASSERT_EQ(broker.connect(), i) << broker.broker.standardError();
    subjects.push_back("at once " + std::to_string(i));
  }
  for (int i = 0; i < kConnections; ++i) ASSERT_TRUE(broker.send(i, 1, SendMailPayload(subjects[i], attachment)));
  for (int i = 0; i < kConnections; ++i) EXPECT_EQ(broker.read(i, 1), kSent) << i;
  EXPECT_EQ(broker.end(), 0);
  EXPECT_EQ(broker.broker.standardError(), "");
  StoreCheck check = ExpectOnlyWholeMessages(user.store());
  EXPECT_EQ(check.subjects(".Sent"), subjects);
  EXPECT_TRUE(check.subjects(".Outbox").empty());
  EXPECT_EQ(user.transported(), static_cast<size_t>(kConnections));
}

// The broker serves at most 255 connections at once. The 256th is not
// refused: its connect succeeds (the client library answers 0), its request
// waits in the pipe's queue while the others go on, and it is served as soon
// as one of them closes.
TEST_F(ConnectionFaults, With255ConnectionsHeldThe256thWaitsWhileTheOthersGoOnAndIsThenServed) {
  FaultBroker broker(user);
  constexpr int kInstances = 255;
  for (int i = 0; i < kInstances; ++i) ASSERT_EQ(broker.connect(), i) << broker.broker.standardError();
  // Every connection is served: a channel is running for each.
  for (int i = 0; i < kInstances; ++i) {
    ASSERT_TRUE(broker.send(i, 100 + i, "Ping"));
    ASSERT_NE(broker.read(i, 100 + i), "") << i;
  }
  ASSERT_EQ(broker.connect(), kInstances);
  ASSERT_TRUE(broker.send(kInstances, 1, "AutoCompleteFileName?displayName=Mail"));
  // Meanwhile a held connection sends a mail.
  EXPECT_EQ(broker.ask(7, 2, SendMailPayload("while full", attachment)), kSent);
  ASSERT_EQ(broker.agent.command("close 0"), "ok");
  EXPECT_EQ(broker.read(kInstances, 1), "SendMailResponse?displayName=Work&error=0");
  EXPECT_EQ(broker.end(), 0);
  EXPECT_EQ(broker.broker.standardError(), "");
  expectSentWhole("while full");
}

}  // namespace
