// postern-broker with the real provider under what should not stall or end it:
// a policy broker that takes the question and never answers, a profiles.toml
// deep enough to overflow the parser's stack.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "tests/provider/ProviderBroker.h"

namespace {

using namespace postern::testing;
using Clock = std::chrono::steady_clock;

// Serves "\\.\pipe\XIPC_SRV\" + name and holds every connection without reading
// from it or answering, until it goes.
class SilentPolicyPeer {
 public:
  explicit SilentPolicyPeer(const std::string& name) : path("\\\\.\\pipe\\XIPC_SRV\\" + name) {
    // The first instance is created before the thread starts, so a broker launched after this
    // constructor does not look for a name that is not there yet.
    listening = create();
    acceptor = std::thread([this] {
      while (listening != INVALID_HANDLE_VALUE) {
        // A client may open the instance between its creation and this call. ConnectNamedPipe then
        // returns false with ERROR_PIPE_CONNECTED, which is a connection all the same.
        const bool connected = ConnectNamedPipe(listening, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        // Stored before stopping is looked at, so the instance opened by the destructor's own
        // connection is closed with the rest.
        held.push_back(listening);
        if (stopping) return;
        if (connected) ++connections;
        listening = create();
      }
    });
  }
  ~SilentPolicyPeer() {
    // Set before the connection below, so the acceptor returns on it and does not count it as a
    // question.
    stopping = true;
    const std::u16string wide(path.begin(), path.end());
    HANDLE wake = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    acceptor.join();
    if (wake != INVALID_HANDLE_VALUE) CloseHandle(wake);
    // This has to follow the join: held has no lock and belongs to the acceptor until that thread
    // has ended.
    for (HANDLE pipe : held) CloseHandle(pipe);
  }
  int questions() const { return connections; }

 private:
  HANDLE create() {
    return CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  }

  std::string path;
  HANDLE listening = INVALID_HANDLE_VALUE;
  std::vector<HANDLE> held;
  std::atomic<bool> stopping{false};
  std::atomic<int> connections{0};
  std::thread acceptor;
};

class BrokerBoundsTest : public ::testing::Test {
 protected:
  BrokerBoundsTest() {
    // The script copies its standard input to sent.eml, so a test can look at the mail as the
    // transport got it.
    transport = user.writeScript("record-send", "#!/bin/sh\ncat > '" + user.path("sent.eml") + "'\n");
    user.writeProfiles(
        "default = \"Work\"\n[profile.Work]\nstore = \"~/Mail\"\nfrom = \"jane@example.org\"\n"
        "send = [\"" +
        transport + "\"]\n");
    attachment = user.shared("report.txt");
    WriteFile(attachment, "report");
  }

  std::vector<std::pair<std::string, std::string>> environment(
      std::vector<std::pair<std::string, std::string>> more = {}) const {
    std::vector<std::pair<std::string, std::string>> all = user.environment();
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  std::string sendMailWithAttachment() const {
    return ProviderPayload("SendMail", {{"silent", "1"}, {"to", "anna@example.org"}, {"attachment", attachment}});
  }

  ProviderUser user;
  ScopedPipeDir pipes;
  std::string transport;
  std::string attachment;
};

TEST_F(BrokerBoundsTest, AnUnansweredPolicyQuestionRefusesThePathAndTheMailGoesOn) {
  // Locals are destroyed in reverse order, so the peer outlasts the agent and the broker even when
  // an ASSERT leaves the test early.
  SilentPolicyPeer policy("bounds-silent");
  ClientAgent agent;
  // The broker is given the agent's process id, so the agent has to exist first. Killing it at the
  // end of the test is what makes the broker exit.
  BrokerProcess broker(" --broker=bounds-silent --ipc=bounds-a --proc=" + std::to_string(agent.pid()),
                       environment({{"POSTERN_POLICY_TIMEOUT_MS", "300"}}));
  ASSERT_TRUE(broker.waitForPipe("bounds-a", kProviderWait)) << broker.standardError();
  ASSERT_EQ(agent.command("connect bounds-a"), "ok 0");
  // Taken before the request goes out, so the 10 s limit covers the 300 ms policy wait, composing
  // and the transport together.
  const auto started = Clock::now();
  ASSERT_EQ(agent.command("send 0 1 " + sendMailWithAttachment()), "ok");
  const std::string answer = agent.command("read 0", std::chrono::seconds(30));
  // The payload is what follows the last space of the agent's answer.
  EXPECT_EQ(answer.substr(answer.rfind(' ') + 1), "SendMailResponse?error=0&result=1") << answer;
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(policy.questions(), 1);
  const std::string report = broker.standardError();
  EXPECT_NE(report.find("\"bounds-silent\" did not answer within 300 ms: " + attachment + " is not attached"),
            std::string::npos)
      << report;
  const std::string sent = ReadFile(user.path("sent.eml"));
  EXPECT_NE(sent.find("To: anna@example.org"), std::string::npos) << sent;
  // The recipient above shows that the mail went out; the missing file name shows that it went
  // without the attachment.
  EXPECT_EQ(sent.find("report.txt"), std::string::npos) << sent;
  agent.kill();
  EXPECT_EQ(broker.waitForExit(kProviderWait), 0);
}

TEST_F(BrokerBoundsTest, TheBrokerEndsWithItsClientWhileAQuestionWaits) {
  SilentPolicyPeer policy("bounds-waiting");
  ClientAgent agent;
  // POSTERN_POLICY_TIMEOUT_MS is not set here, so the 300 ms limit of the test above does not end
  // the question early.
  BrokerProcess broker(" --broker=bounds-waiting --ipc=bounds-b --proc=" + std::to_string(agent.pid()), environment());
  ASSERT_TRUE(broker.waitForPipe("bounds-b", kProviderWait)) << broker.standardError();
  ASSERT_EQ(agent.command("connect bounds-b"), "ok 0");
  ASSERT_EQ(agent.command("send 0 1 " + sendMailWithAttachment()), "ok");
  // This is a deadline, 20 s from now, not the time of the question.
  const auto asked = Clock::now() + std::chrono::seconds(20);
  while (policy.questions() == 0 && Clock::now() < asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The question must be pending before the agent is killed; otherwise an idle broker would exit
  // and the test would pass without showing anything.
  ASSERT_EQ(policy.questions(), 1);
  agent.kill();
  // Any exit status will do; only an exit within 5 s is asked for.
  EXPECT_TRUE(broker.waitForExit(std::chrono::seconds(5)).has_value()) << "still waiting for the policy broker";
}

TEST_F(BrokerBoundsTest, AProfileWithADeepKeyFailsTheRequestAndTheBrokerGoesOn) {
  std::string deep;
  for (int i = 0; i < 400000; ++i) deep += "a.";
  // Replaces the profiles the fixture wrote, and does so before the broker starts.
  user.writeProfiles(deep + "a = 1\n");
  ClientAgent agent;
  BrokerProcess broker(" --ipc=bounds-c --proc=" + std::to_string(agent.pid()), environment());
  ASSERT_TRUE(broker.waitForPipe("bounds-c", kProviderWait)) << broker.standardError();
  ASSERT_EQ(agent.command("connect bounds-c"), "ok 0");
  ASSERT_EQ(agent.command("send 0 1 " + sendMailWithAttachment()), "ok");
  const std::string failed = agent.command("read 0", kProviderWait);
  // Not composed; which error it names is another matter.
  EXPECT_NE(failed.find("result=0"), std::string::npos) << failed;
  // A second request on the same connection shows that the broker outlived the profile it could
  // not read.
  ASSERT_EQ(agent.command("send 0 2 " + ProviderPayload("AutoCompleteFileName", {{"displayName", "Mail"}})), "ok");
  const std::string answered = agent.command("read 0", kProviderWait);
  EXPECT_EQ(answered.substr(answered.rfind(' ') + 1), "SendMailResponse?displayName=Mail&error=0") << answered;
  EXPECT_NE(broker.standardError().find(user.profilesPath() + ":1: more than 64 dotted parts in one line"),
            std::string::npos)
      << broker.standardError().substr(0, 2000);
  agent.kill();
  EXPECT_EQ(broker.waitForExit(kProviderWait), 0);
}

}  // namespace
