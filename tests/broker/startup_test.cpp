// Start-up: the command line decides what is served; postern-broker runs as a
// real process whose client is a postern-test-agent child.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "broker/StartUp.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "tests/support/BrokerProcess.h"
#include "tests/support/ClientAgent.h"

using postern::testing::BrokerProcess;
using postern::testing::ClientAgent;
using postern::testing::ScopedPipeDir;
namespace fs = std::filesystem;

namespace {

// Checks the broker's start-up from both ends: how the command line is cut into options, and what
// a broker started with them then does. Option parsing runs within the test, while serving is
// tried with a real broker process, or with RunBroker on a second thread. The order is fixed: the
// agent starts first because its pid goes into --proc=, the pipe must exist before the agent
// connects, and ending the agent is what lets a serving broker return 0. A broker that cannot
// serve ends by itself with status 1 and one line on standard error.
constexpr auto kGenerous = std::chrono::seconds(20);

// Works once per agent: "ok 0" is the index of an agent's first connection, and a closed index is
// not given out again. A failed ASSERT leaves only this helper, so the caller goes on. Only the
// start of the answer is compared, so any payload passes as long as it carries id 77.
void ExpectServed(ClientAgent& agent, const std::string& ipcName) {
  ASSERT_EQ(agent.command("connect " + ipcName), "ok 0");
  ASSERT_EQ(agent.command("send 0 77 AutoCompleteFileName?displayName=x"), "ok");
  std::string response = agent.command("read 0");
  EXPECT_EQ(response.rfind("response 77 ", 0), 0u) << response;
  ASSERT_EQ(agent.command("close 0"), "ok");
}

// Keys are looked for in the order --broker=, --ipc=, --proc=, and a value runs up to the next key
// still expected. In "--broker=pb --proc=42 --ipc=abc" the broker name ends at --ipc= and so
// becomes "pb --proc=42"; no --proc= follows, so procFound is false and the pipe name stays empty.
// A key at the very start of the line is not recognised.
TEST(StartUpTest, OptionsAreCutAtTheNextExpectedKey) {
  struct Case {
    const char* line;
    bool ipcFound, procFound;
    const char* brokerName;
    const char* pipeName;
    const char* clientProcessIdText;
  } cases[] = {
      {"prog --ipc=abc --proc=42", true, true, "", "abc", "42"},
      {"prog --broker=pb --ipc=abc --proc=42", true, true, "pb", "abc", "42"},
      {"prog --broker=p b --ipc=my pipe --proc=42 and more", true, true, "p b", "my pipe", "42 and more"},
      {"prog --broker= --ipc=abc --proc=42", true, true, "", "abc", "42"},
      {"prog --ipc=abc --broker=pb --proc=42", true, true, "", "abc --broker=pb", "42"},
      {"prog --ipc= --proc=42", true, true, "", "", "42"},
      {"prog --broker=pb --proc=42 --ipc=abc", true, false, "pb --proc=42", "", ""},
      {"--ipc=abc --proc=42", false, false, "", "", ""},
      // Text outside 7-bit ASCII: positions count units of the converted line.
      {"pr\xC3\xB6g --broker=p\xC3\xA9 --ipc=\xC3\xA9t\xC3\xA9 --proc=42", true, true, "p\xC3\xA9", "\xC3\xA9t\xC3\xA9",
       "42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StartUpOptions options = ReadStartUpOptions(c.line);
    EXPECT_EQ(options.ipcFound, c.ipcFound);
    EXPECT_EQ(options.procFound, c.procFound);
    EXPECT_STREQ(options.brokerName.asUtf8(), c.brokerName);
    EXPECT_STREQ(options.pipeName.asUtf8(), c.pipeName);
    EXPECT_STREQ(options.clientProcessIdText.asUtf8(), c.clientProcessIdText);
  }
}

// The pid given is this test's own, which stays alive: a line wrongly taken as valid would keep
// RunBroker serving and hang the test instead of failing an expectation.
TEST(StartUpTest, CommandLinesThatServeNothingReturnZeroAtOnce) {
  ScopedPipeDir pipes;
  const std::string pid = std::to_string(getpid());
  for (const std::string& line : {std::string("postern-broker"), "postern-broker --proc=" + pid + " --ipc=abc",
                                  "--ipc=abc --proc=" + pid, std::string("postern-broker --ipc=abc")}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(RunBroker(line.c_str()), 0);
    // Status 0 is also what a broker returns after having served, so the empty directory is
    // checked separately.
    EXPECT_TRUE(std::filesystem::is_empty(pipes.path()));
  }
}

TEST(StartUpTest, ServesTheNamedPipeUntilTheClientEnds) {
  struct Case {
    std::string options;  // before " --proc="
    std::string ipcName;
  } cases[] = {
      {" --ipc=abc", "abc"},
      {" --ipc=my pipe", "my pipe"},
      {" --broker= --ipc=abc", "abc"},
      // A --broker= after --ipc= is no option of its own: it is part of the pipe name.
      {" --ipc=abc --broker=pb", "abc --broker=pb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ScopedPipeDir pipes;
    // Each case needs a fresh agent, since ExpectServed counts on connection 0 and the case ends
    // by killing the client.
    ClientAgent agent;
    BrokerProcess broker(c.options + " --proc=" + std::to_string(agent.pid()));
    ASSERT_TRUE(broker.waitForPipe(c.ipcName, kGenerous)) << broker.standardError();
    ExpectServed(agent, c.ipcName);
    agent.kill();
    EXPECT_EQ(broker.waitForExit(kGenerous), 0);
    EXPECT_EQ(broker.standardError(), "");
  }
}

// The message is compared as the whole of standard error, so a second line or a changed path fails
// the case too.
TEST(StartUpTest, FailureToServeEndsWithOneLineThatNamesWhatIsWrong) {
  ScopedPipeDir pipes;
  const std::string link = pipes.path() + "/link";
  const std::string open = pipes.path() + "/open";
  const std::string foreign = pipes.path() + "/foreign";
  fs::create_directory(pipes.path() + "/real");
  // The link leads to an existing directory, so it is the link itself that is refused.
  fs::create_directory_symlink(pipes.path() + "/real", link);
  fs::create_directory(open);
  // Mode 0750 gives the group no write permission; reading and searching are enough for a refusal.
  fs::permissions(open, fs::perms(0750));
  const std::string served = "\\\\.\\pipe\\taken";
  // This process serves the name, so for the broker another process has it.
  HANDLE taken = CreateNamedPipeA(served.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(taken, INVALID_HANDLE_VALUE);
  struct Case {
    std::string ipcName;
    std::string pipeDir;
    std::string said;  // after "postern-broker: Failed to create connection: "
  } cases[] = {
      {"", pipes.path(), "\"\\\\.\\pipe\\\" is not a valid pipe name (empty, or too long for a socket path)"},
      {"abc", link, "the pipe directory " + link + " is a symbolic link"},
      {"abc", open, "the pipe directory " + open + " is open to group or others (mode 0750)"},
      {"taken", pipes.path(),
       "the pipe name \"" + served + "\" is in use: another process serves " + pipes.path() + "/taken"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Giving a directory to another uid needs root, and the expected text names uid 0 as the
  // broker's own, so the case holds for root alone.
  if (geteuid() == 0) {
    fs::create_directory(foreign);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    all.push_back({"abc", foreign, "the pipe directory " + foreign + " belongs to uid 65534, not to uid 0"});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.said);
    // The client has to be alive: with no process to watch, listen simply returns and the broker
    // would not report the pipe's failure.
    ClientAgent agent;
    BrokerProcess broker(" --ipc=" + c.ipcName + " --proc=" + std::to_string(agent.pid()),
                         {{"POSTERN_PIPE_DIR", c.pipeDir}});
    std::optional<int> status = broker.waitForExit(kGenerous);
    // An empty status means the broker was still running at the time limit, so this must hold
    // before the value is read.
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(broker.standardError(), "postern-broker: Failed to create connection: " + c.said + "\n");
  }
  // Kept open until every case has run, because the "taken" case needs the name to be in use.
  CloseHandle(taken);
}

TEST(StartUpTest, UnreachablePolicyBrokerStillServes) {
  ScopedPipeDir pipes;
  ClientAgent agent;
  const std::string line = "postern-broker --broker=pb --ipc=abc --proc=" + std::to_string(agent.pid());
  // The broker runs in this process: no provider for it either.
  setenv("POSTERN_DLL_PATH", postern::testing::NoProviderFolder().c_str(), 1);
  struct ForgetPath {
    ~ForgetPath() { unsetenv("POSTERN_DLL_PATH"); }
  } forgetPath;
  // Few probes instead of the 40 seconds of the real program.
  testing::internal::CaptureStderr();
  auto run = std::async(std::launch::async, [&] { return RunBroker(line.c_str(), 3); });
  // Ending the client ends the broker, also when the test fails half-way.
  struct EndClient {
    ClientAgent& agent;
    ~EndClient() { agent.kill(); }
  } endClient{agent};
  ASSERT_TRUE(postern::testing::WaitForPipe(
      "abc", kGenerous, [&] { return run.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout; }));
  // Said once it gave up looking, before it serves.
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("postern-broker: no policy broker named \"pb\" answers, so every attachment is left out of the "
                      "mail; start that policy broker before the broker, or name the right one\n"),
            std::string::npos)
      << said;
  ASSERT_EQ(agent.command("connect abc"), "ok 0");
  ASSERT_EQ(agent.command("send 0 5 Ping"), "ok");
  EXPECT_EQ(agent.command("read 0").rfind("response 5 ", 0), 0u);
  agent.kill();
  ASSERT_EQ(run.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
}

TEST(StartUpTest, OtherUsersCannotReachThePipe) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a client as another user";
  ScopedPipeDir pipes;
  ClientAgent agent;
  ClientAgent stranger(false, 65534);
  BrokerProcess broker(" --ipc=abc --proc=" + std::to_string(agent.pid()));
  ASSERT_TRUE(broker.waitForPipe("abc", kGenerous));
  EXPECT_EQ(stranger.command("connect abc").rfind("error ", 0), 0u);
  // The refused attempt must not use up the pipe: the named client is still served afterwards.
  ExpectServed(agent, "abc");
}

}  // namespace
