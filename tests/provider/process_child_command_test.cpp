// What every started program gets, whichever way it is started: default
// signals and an empty mask, no descriptor of ours but 0 to 2, the input it
// was given; and what each way promises on top: an output limit, a time
// limit that ends the whole process group, a detached start that leaves no
// zombie, a PATH search, a missing program as a clear error.
#include "provider/process/ChildCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "provider/send/Transport.h"
#include "tests/provider/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace postern::provider;
using postern::testing::ReadFile;
using postern::testing::TempFolder;
using postern::testing::WriteFile;
using namespace std::chrono_literals;
using Ending = CommandResult::Ending;

namespace {

// Writes, to the file named by its argument (whole, by a rename): its
// blocked signals, its ignored ones (as the shell found them, since Python
// ignores SIGPIPE of its own; the shell's mask is not looked at, as it blocks
// every signal while it forks), its open descriptors (fstat opens none of its own, as
// a shell's redirections or a listing of /proc/self/fd would), its parent,
// and what its standard input held.
constexpr char kProbe[] = R"(
import os, sys
def is_open(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False
fds = " ".join(str(fd) for fd in range(1024) if is_open(fd))
signals = "".join(line for line in open("/proc/self/status") if line.startswith("SigBlk"))
signals += open(sys.argv[1] + ".signals").read()
text = sys.stdin.read().strip()
with open(sys.argv[1] + ".tmp", "w") as report:
    report.write(f"{signals}fds {fds}\nparent {os.getppid()}\ninput {text}\n")
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
)";

std::string waitForFile(const std::string& path) {
  for (int i = 0; i < 1000 && access(path.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(10ms);
  return ReadFile(path);
}

bool gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (kill(pid, 0) != 0) return true;
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (status.find(") Z") != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class ChildCommandTest : public ::testing::Test {
 protected:
  // What this process set up for itself, which no child may inherit.
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGUSR1, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigaddset(&blocked, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
    stray_ = open("/dev/null", O_RDONLY);  // not close-on-exec
  }
  void TearDown() override {
    close(stray_);
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGUSR1, SIG_DFL);
  }
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = folder_.file(name);
    WriteFile(path, "#!/bin/sh\n" + body + "\n", 0700);
    return path;
  }

  TempFolder folder_{"child-command"};
  sigset_t previous_{};
  int stray_ = -1;
};

TEST_F(ChildCommandTest, EveryWayOfStartingGivesDefaultSignalsNoStrayDescriptorAndTheInputAsked) {
  WriteFile(folder_.file("message"), "from-a-file\n", 0600);
  struct Way {
    const char* name;
    const char* input;  // what the probe must find on its standard input
    bool ownParent;     // this process is its parent
    std::function<bool(const std::vector<std::string>&)> start;
  };
  const std::string message = folder_.file("message");
  const Way ways[] = {
      {"waited on, input from bytes", "from-bytes", true,
       [](const std::vector<std::string>& argv) {
         return RunCommand(argv, "from-bytes\n", 20s, 4096).ending == Ending::Exited;
       }},
      {"waited on, input from a descriptor", "from-a-file", true,
       [&](const std::vector<std::string>& argv) {
         ChildOptions options;
         options.input = ChildOptions::Input::Descriptor;
         options.inputDescriptor = open(message.c_str(), O_RDONLY | O_CLOEXEC);
         const CommandResult run = RunCommand(argv, options);
         close(options.inputDescriptor);
         return run.ending == Ending::Exited;
       }},
      {"detached", "", false,
       [](const std::vector<std::string>& argv) {
         return StartDetached(argv, ChildOptions{}).ending == Ending::Started;
       }},
      {"kept with a handle", "", true,
       [](const std::vector<std::string>& argv) {
         ChildProcess child;
         if (child.start(argv, ChildOptions{}) != 0) return false;
         for (int i = 0; i < 1000 && child.running(); ++i) std::this_thread::sleep_for(10ms);
         return child.stop() == 0;
       }},
      {"the transport, under its supervisor", "from-a-file", false,
       [&](const std::vector<std::string>& argv) { return RunTransport(argv, message, 20s).delivered(); }},
  };
  int n = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const std::string report = folder_.file("report-" + std::to_string(++n));
    ASSERT_TRUE(way.start({"/bin/sh", "-c",
                           "grep -E '^SigIgn' /proc/$$/status > \"$1.signals\" && exec python3 -S -c \"$2\" \"$1\"",
                           "sh", report, kProbe}));
    const std::string seen = waitForFile(report);
    EXPECT_NE(seen.find("SigBlk:\t0000000000000000\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("SigIgn:\t0000000000000000\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("fds 0 1 2\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("input " + std::string(way.input) + "\n"), std::string::npos) << seen;
    const bool ours = seen.find("parent " + std::to_string(getpid()) + "\n") != std::string::npos;
    EXPECT_EQ(ours, way.ownParent) << seen;
  }
}

TEST_F(ChildCommandTest, OutputPastItsLimitEndsTheChild) {
  const CommandResult within = RunCommand({"/bin/sh", "-c", "head -c 1000 /dev/zero"}, "", 20s, 1000);
  EXPECT_EQ(within.ending, Ending::Exited);
  EXPECT_EQ(within.output.size(), 1000u);
  const auto started = std::chrono::steady_clock::now();
  const CommandResult beyond = RunCommand({"/bin/sh", "-c", "exec cat /dev/zero"}, "", 20s, 1000);
  EXPECT_EQ(beyond.ending, Ending::TooLong);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// SIGTERM to the whole group at the limit; SIGKILL after the grace for what
// stays; either way nothing of the group is left.
TEST_F(ChildCommandTest, TheTimeLimitEndsTheWholeProcessGroup) {
  struct Case {
    const char* name;
    const char* body;
  };
  const Case cases[] = {
      {"ends on SIGTERM", ""},
      {"ignores SIGTERM", "trap '' TERM; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pidFile = folder_.file("child.pid");
    unlink(pidFile.c_str());
    ChildOptions options;
    options.timeLimit = 1500ms;
    options.grace = 300ms;
    const auto started = std::chrono::steady_clock::now();
    const CommandResult run = RunCommand(
        {"/bin/sh", "-c", std::string(c.body) + "sleep 60 & echo $! > " + pidFile + "; wait; wait"}, options);
    EXPECT_EQ(run.ending, Ending::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    pid_t child = 0;
    std::stringstream(waitForFile(pidFile)) >> child;
    ASSERT_GT(child, 0);
    EXPECT_TRUE(gone(child));
  }
}

TEST_F(ChildCommandTest, AKeptChildIsStoppedWithSigkillWhenItIgnoresSigterm) {
  ChildProcess child;
  const std::string ready = folder_.file("ready");
  ASSERT_EQ(child.start({"/bin/sh", "-c", "trap '' TERM; touch " + ready + "; while :; do sleep 1; done"}, {}), 0);
  waitForFile(ready);
  EXPECT_TRUE(child.running());
  EXPECT_EQ(child.stop(200ms), 128 + SIGKILL);
  EXPECT_FALSE(child.started());
}

TEST_F(ChildCommandTest, ADetachedChildLeavesNoZombieAndItsEarlyEndIsSeenWithinItsWatch) {
  ChildOptions watched;
  watched.watch = 2000ms;
  const CommandResult failed = StartDetached({"/bin/sh", "-c", "exit 3"}, watched);
  EXPECT_EQ(failed.ending, Ending::Exited);
  EXPECT_EQ(failed.code, 3);
  const std::string done = folder_.file("done");
  ASSERT_EQ(StartDetached({"/bin/sh", "-c", "touch " + done}, ChildOptions{}).ending, Ending::Started);
  waitForFile(done);
  // Nothing is left for this process to reap.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ChildCommandTest, ThePathIsSearchedAsExecvpWouldAndAMissingProgramIsAClearError) {
  mkdir(folder_.file("first").c_str(), 0700);
  mkdir(folder_.file("second").c_str(), 0700);
  WriteFile(folder_.file("first/postern-probe"), "#!/bin/sh\necho not executable\n", 0600);
  WriteFile(folder_.file("second/postern-probe"), "#!/bin/sh\necho found\n", 0700);
  const std::string path = std::getenv("PATH");
  setenv("PATH", (folder_.file("first") + ":" + folder_.file("second") + ":" + path).c_str(), 1);
  EXPECT_EQ(FindProgram("postern-probe"), folder_.file("second/postern-probe"));
  EXPECT_EQ(RunCommand({"postern-probe"}, "", 20s, 100).output, "found\n");
  setenv("PATH", path.c_str(), 1);

  struct Case {
    std::vector<std::string> argv;
    int error;
    const char* reason;
  };
  const Case cases[] = {
      {{"postern-no-such-program"}, ENOENT, "not found"},
      {{folder_.file("missing")}, ENOENT, "No such file or directory"},
      {{folder_.file("first/postern-probe")}, EACCES, "Permission denied"},
      {{}, EINVAL, "Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "(empty)" : c.argv[0]);
    for (const CommandResult& run : {RunCommand(c.argv, "", 20s, 100), StartDetached(c.argv, ChildOptions{})}) {
      EXPECT_EQ(run.ending, Ending::NotStarted);
      EXPECT_EQ(run.code, c.error);
      EXPECT_EQ(NotStartedReason(c.argv, run.code), c.reason);
    }
    ChildProcess child;
    EXPECT_EQ(child.start(c.argv, {}), c.error);
    EXPECT_FALSE(child.started());
  }
}

}  // namespace
