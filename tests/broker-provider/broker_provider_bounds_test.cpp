// postern-broker with the real provider under what should not stall or end it:
// a policy broker that takes the question and never answers, a profiles.toml
// deep enough to overflow the parser's stack, standard descriptors closed at
// start, a reader of its output that has gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "tests/broker-provider/ProviderBroker.h"

namespace {

using namespace postern::testing;
using Clock = std::chrono::steady_clock;

// Serves "\\.\pipe\XIPC_SRV\" + name and holds every connection without reading
// from it or answering, until it goes.
class SilentPolicyPeer {
 public:
  // The first pipe instance is created here, before the thread starts, so a broker started after
  // construction finds the name already listening.
  explicit SilentPolicyPeer(const std::string& name) : path("\\\\.\\pipe\\XIPC_SRV\\" + name) {
    listening = create();
    acceptor = std::thread([this] {
      while (listening != INVALID_HANDLE_VALUE) {
        // ERROR_PIPE_CONNECTED means a client got in between create() and this call.
        // ConnectNamedPipe then returns false although the connection stands, so it counts as a
        // connection too.
        const bool connected = ConnectNamedPipe(listening, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        // Stored before the stopping check, so that the instance used by the destructor's wake-up
        // is closed with the others. That wake-up is not counted in connections.
        held.push_back(listening);
        if (stopping) return;
        if (connected) ++connections;
        listening = create();
      }
    });
  }
  // ConnectNamedPipe blocks without a timeout, so the destructor sets stopping and then connects
  // as a client itself to release it. The order matters: with the flag set late, the thread would
  // count the wake-up and listen again.
  ~SilentPolicyPeer() {
    stopping = true;
    // Widens byte by byte, which is right only for ASCII names such as those the tests pass.
    const std::u16string wide(path.begin(), path.end());
    HANDLE wake = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    acceptor.join();
    if (wake != INVALID_HANDLE_VALUE) CloseHandle(wake);
    // Closed only after the join, as the acceptor thread appends to held without a lock.
    for (HANDLE pipe : held) CloseHandle(pipe);
  }
  int questions() const { return connections; }

 private:
  HANDLE create() {
    // A held connection keeps its instance busy, so the next client needs a further instance of
    // the same name; hence the unlimited count.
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

// postern-broker started by hand, so that its standard descriptors are what a
// test makes them: `standard` is run in the child before the exec.
class RawBroker {
 public:
  RawBroker(const std::string& tail, const std::vector<std::pair<std::string, std::string>>& environment,
            const std::function<void()>& standard) {
    const std::string program = BuiltProgram("postern-broker");
    std::vector<std::string> words{program};
    // Splits at single spaces, starting at 1 because tail begins with a space. For "
    // --ipc=bounds-d --proc=12" the first word runs from 1 to 15 and the next starts at 16. At the
    // last word find() gives npos, min() turns it into the size, and the loop ends.
    for (size_t at = 1; at < tail.size();) {
      const size_t end = std::min(tail.find(' ', at), tail.size());
      words.push_back(tail.substr(at, end - at));
      at = end + 1;
    }
    pid = fork();
    if (pid == 0) {
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      // Run last before the exec, so the setup above still has the test's own descriptors.
      standard();
      execv(program.c_str(), argv.data());
      // Reached only when execv fails. _exit leaves without running the exit handlers copied from
      // the test process, and 127 shows up as the exit code.
      _exit(127);
    }
  }
  ~RawBroker() {
    // An empty status means the child has not been reaped. Once it has been, its pid may belong to
    // another process and must not be signalled.
    if (pid > 0 && !status) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The exit code, or 128 + signal; nullopt while it runs after `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status) {
      int raw = 0;
      // WNOHANG keeps the wait bounded. The result is stored because a child can be reaped only
      // once; later calls return the stored value.
      if (waitpid(pid, &raw, WNOHANG) == pid) {
        // An exit with 0 gives 0, while an end by SIGKILL (9) gives 137.
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      } else if (Clock::now() > deadline) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return status;
  }
  // Gives what the broker's descriptor points at, or "" when it is closed or the process is gone,
  // so a comparison with a path then fails.
  std::string descriptor(int fd) const {
    std::error_code ignored;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ignored).string();
  }

  pid_t pid = -1;
  std::optional<int> status;
};

class BrokerBoundsTest : public ::testing::Test {
 protected:
  BrokerBoundsTest() {
    // The transport saves the mail it reads on standard input, which lets a test look at what was
    // really sent.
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
  // Declared before the broker, so it listens before the broker can ask and is destroyed after the
  // broker has gone.
  SilentPolicyPeer policy("bounds-silent");
  ClientAgent agent;
  BrokerProcess broker(" --broker=bounds-silent --ipc=bounds-a --proc=" + std::to_string(agent.pid()),
                       environment({{"POSTERN_POLICY_TIMEOUT_MS", "300"}}));
  ASSERT_TRUE(broker.waitForPipe("bounds-a", kProviderWait)) << broker.standardError();
  ASSERT_EQ(agent.command("connect bounds-a"), "ok 0");
  const auto started = Clock::now();
  ASSERT_EQ(agent.command("send 0 1 " + sendMailWithAttachment()), "ok");
  const std::string answer = agent.command("read 0", std::chrono::seconds(30));
  // The agent's reply ends with the payload, so the part after the last space is compared.
  EXPECT_EQ(answer.substr(answer.rfind(' ') + 1), "SendMailResponse?error=0&result=1") << answer;
  // Far above the 300 ms policy timeout to allow for a slow machine, yet below the 30 s the read
  // would wait.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
  // One attachment leads to one question: a timeout is not followed by a second try.
  EXPECT_EQ(policy.questions(), 1);
  const std::string report = broker.standardError();
  EXPECT_NE(report.find("\"bounds-silent\" did not answer within 300 ms: " + attachment + " is not attached"),
            std::string::npos)
      << report;
  const std::string sent = ReadFile(user.path("sent.eml"));
  EXPECT_NE(sent.find("To: anna@example.org"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("report.txt"), std::string::npos) << sent;
  agent.kill();
  EXPECT_EQ(broker.waitForExit(kProviderWait), 0);
}

TEST_F(BrokerBoundsTest, TheBrokerEndsWithItsClientWhileAQuestionWaits) {
  SilentPolicyPeer policy("bounds-waiting");
  ClientAgent agent;
  BrokerProcess broker(" --broker=bounds-waiting --ipc=bounds-b --proc=" + std::to_string(agent.pid()), environment());
  ASSERT_TRUE(broker.waitForPipe("bounds-b", kProviderWait)) << broker.standardError();
  ASSERT_EQ(agent.command("connect bounds-b"), "ok 0");
  ASSERT_EQ(agent.command("send 0 1 " + sendMailWithAttachment()), "ok");
  // The client must be killed while the question is open, so the test first waits until the policy
  // peer has seen the connection.
  const auto asked = Clock::now() + std::chrono::seconds(20);
  while (policy.questions() == 0 && Clock::now() < asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(policy.questions(), 1);
  agent.kill();
  EXPECT_TRUE(broker.waitForExit(std::chrono::seconds(5)).has_value()) << "still waiting for the policy broker";
}

TEST_F(BrokerBoundsTest, AProfileWithADeepKeyFailsTheRequestAndTheBrokerGoesOn) {
  std::string deep;
  // Makes one key of 400001 dotted parts, against the limit of 64 named in the expected message.
  for (int i = 0; i < 400000; ++i) deep += "a.";
  user.writeProfiles(deep + "a = 1\n");
  ClientAgent agent;
  BrokerProcess broker(" --ipc=bounds-c --proc=" + std::to_string(agent.pid()), environment());
  ASSERT_TRUE(broker.waitForPipe("bounds-c", kProviderWait)) << broker.standardError();
  ASSERT_EQ(agent.command("connect bounds-c"), "ok 0");
  ASSERT_EQ(agent.command("send 0 1 " + sendMailWithAttachment()), "ok");
  const std::string failed = agent.command("read 0", kProviderWait);
  // Not composed; which error it names is another matter.
  EXPECT_NE(failed.find("result=0"), std::string::npos) << failed;
  ASSERT_EQ(agent.command("send 0 2 " + ProviderPayload("AutoCompleteFileName", {{"displayName", "Mail"}})), "ok");
  const std::string answered = agent.command("read 0", kProviderWait);
  // With the profiles file unusable, the name asked for comes back as it was given. With a usable
  // one the answer is the default profile, "Work", as in the last test.
  EXPECT_EQ(answered.substr(answered.rfind(' ') + 1), "SendMailResponse?displayName=Mail&error=0") << answered;
  EXPECT_NE(broker.standardError().find(user.profilesPath() + ":1: more than 64 dotted parts in one line"),
            std::string::npos)
      << broker.standardError().substr(0, 2000);
  agent.kill();
  EXPECT_EQ(broker.waitForExit(kProviderWait), 0);
}

TEST_F(BrokerBoundsTest, StartedWithItsStandardDescriptorsClosedTheBrokerGivesThemDevNull) {
  // The transport writes on standard output and error, which are the broker's.
  transport =
      user.writeScript("noisy-send", "#!/bin/sh\necho out; echo err >&2\ncat > '" + user.path("sent.eml") + "'\n");
  user.writeProfiles(
      "default = \"Work\"\n[profile.Work]\nstore = \"~/Mail\"\nfrom = \"jane@example.org\"\n"
      "send = [\"" +
      transport + "\"]\n");
  ClientAgent agent;
  RawBroker broker(" --ipc=bounds-d --proc=" + std::to_string(agent.pid()), environment(), [] {
    // A closed number is handed out again by the next open. Left unfilled, 0 to 2 could become a
    // pipe or file of the broker's, and the transport's output would land in it.
    for (int fd = 0; fd <= 2; ++fd) close(fd);
  });
  ASSERT_TRUE(WaitForPipe("bounds-d", kProviderWait));
  ASSERT_EQ(agent.command("connect bounds-d"), "ok 0");
  for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(broker.descriptor(fd), "/dev/null") << fd;
  // The second mail shows that the first one's output did not break the connection or the broker.
  for (const char* id : {"1", "2"}) {
    ASSERT_EQ(agent.command(std::string("send 0 ") + id + " " + sendMailWithAttachment()), "ok");
    const std::string answer = agent.command("read 0", kProviderWait);
    EXPECT_EQ(answer.substr(answer.rfind(' ') + 1), "SendMailResponse?error=0&result=1") << answer;
  }
  EXPECT_TRUE(fs::exists(user.path("sent.eml")));
  agent.kill();
  EXPECT_EQ(broker.waitForExit(kProviderWait), 0);
}

TEST_F(BrokerBoundsTest, AReaderOfItsOutputThatHasGoneEndsNoRequest) {
  ClientAgent agent;
  // Close-on-exec, so that no other child holds the reading end.
  int output[2];
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  RawBroker broker(" --ipc=bounds-e --proc=" + std::to_string(agent.pid()), environment(), [&] {
    // The copy made by dup2 does not inherit close-on-exec, so descriptor 1 survives the exec.
    dup2(output[1], 1);
    close(output[0]);
    close(output[1]);
  });
  // With the last reading end closed, a write by the broker raises SIGPIPE, which by default ends
  // a process, or fails with EPIPE. It happens before the request is sent, so the report surely
  // meets a pipe without a reader.
  close(output[0]);
  close(output[1]);
  ASSERT_TRUE(WaitForPipe("bounds-e", kProviderWait));
  ASSERT_EQ(agent.command("connect bounds-e"), "ok 0");
  // A recipient longer than the bounded copies take: the broker reports it on
  // standard output, whose reader is gone.
  const std::string longName(300, 'n');
  ASSERT_EQ(agent.command("send 0 1 " + ProviderPayload("SendMail", {{"silent", "1"}, {"to", longName}})), "ok");
  const std::string answer = agent.command("read 0", kProviderWait);
  // Whether the long recipient is accepted is left open; what counts is that an answer arrives.
  EXPECT_NE(answer.find("SendMailResponse?"), std::string::npos) << answer;
  ASSERT_EQ(agent.command("send 0 2 " + ProviderPayload("AutoCompleteFileName", {{"displayName", "Mail"}})), "ok");
  const std::string second = agent.command("read 0", kProviderWait);
  EXPECT_EQ(second.substr(second.rfind(' ') + 1), "SendMailResponse?displayName=Work&error=0") << second;
  agent.kill();
  EXPECT_EQ(broker.waitForExit(kProviderWait), 0);
}

}  // namespace
