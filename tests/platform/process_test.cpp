/*
 * Runs the process calls against real processes. Child forks a process that blocks on a pipe, so a
 * test decides when it ends: end() lets it exit but leaves it a zombie, and reap() also collects
 * it. The command line tests work as a pair: one starts this same binary again with chosen
 * arguments, and the other, run inside that child, sends back what it saw over a pipe. The module
 * path is compared with the link that Linux keeps for the running binary.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/error.h"
#include "platform/handle.h"
#include "platform/process.h"

namespace {

// A child that stays alive until its stdin pipe is closed.
struct Child {
  pid_t pid = -1;
  int release = -1;

  // If pipe fails, pid stays -1 and release stays -1, so end() and reap() do nothing harmful. A
  // failed fork also leaves pid at -1.
  Child() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      // The child must drop its own copy of the write end, or read would never see the end of the
      // pipe and the child would never exit.
      close(fds[1]);
      char byte;
      while (read(fds[0], &byte, 1) > 0) {
      }
      // _exit skips the exit handlers and buffers copied from the test runner. The first test
      // checks the 3.
      _exit(3);
    }
    close(fds[0]);
    release = fds[1];
  }
  void end() {
    if (release >= 0) close(release);
    release = -1;
  }
  // Ends the child first, since waitpid would block for ever on one still reading. Clearing pid
  // makes a second call, such as the destructor's, return 0 without waiting.
  int reap() {
    end();
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  ~Child() { reap(); }
};

TEST(Process, HandleIsSignalledWhenTheProcessEndsEvenAsAZombie) {
  Child child;
  ASSERT_GT(child.pid, 0);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child.pid));
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
  child.end();  // exits; not reaped, so it is a zombie
  EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
  HANDLE again = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child.pid));
  ASSERT_NE(again, nullptr) << "a zombie can still be opened";
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
  CloseHandle(again);
  CloseHandle(process);
  EXPECT_EQ(WEXITSTATUS(child.reap()), 3);
}

TEST(Process, WaitEndsWithWhicheverIsFirst) {
  Child child;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child.pid));
  HANDLE self = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  HANDLE set[2] = {self, process};
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 20), WAIT_TIMEOUT);
  child.end();
  // The test's own process, at index 0, is still running, so the result names index 1.
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  CloseHandle(self);
  CloseHandle(process);
}

TEST(Process, MissingPidGivesInvalidParameter) {
  Child child;
  const DWORD gone = static_cast<DWORD>(child.pid);
  // Once reaped, the pid no longer names a process, not even a zombie.
  child.reap();
  for (DWORD pid : {gone, 0u}) {
    SCOPED_TRACE(pid);
    SetLastError(0);
    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, pid), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(Process, IdentityAndPseudoHandle) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  EXPECT_EQ(GetCurrentProcess(), reinterpret_cast<HANDLE>(~uintptr_t{0}));
  EXPECT_TRUE(CloseHandle(GetCurrentProcess())) << "closing a pseudo-handle does nothing, as on Windows";
}

// The child half of the next test: writes its command line to the descriptor named in the environment.
TEST(Process, ChildReportsCommandLine) {
  const char* out = std::getenv("POSTERN_PROCESS_TEST_OUT");
  if (out == nullptr) GTEST_SKIP() << "runs as a child of the next test";
  const std::string line = GetCommandLineA();
  // Compares the two returned pointers, not the text: each call must give the same buffer.
  const bool stable = GetCommandLineA() == GetCommandLineA();
  const std::string report = (stable ? "" : "unstable:") + line;
  _exit(write(std::atoi(out), report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 1);
}

TEST(Process, CommandLineIsTheArgumentsJoinedByBlanks) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The first argument is not the real path, which shows that the command line comes from argv.
  // The filter makes the child run just the reporting test.
  const char* argv[] = {"/some/where/process_test",
                        "--gtest_filter=Process.ChildReportsCommandLine",
                        "two words",
                        "",
                        "\"quoted\"",
                        "",
                        nullptr};
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(fds[0]);
    freopen("/dev/null", "w", stdout);
    setenv("POSTERN_PROCESS_TEST_OUT", std::to_string(fds[1]).c_str(), 1);
    execv("/proc/self/exe", const_cast<char* const*>(argv));
    _exit(254);
  }
  // The parent's write end must go before the read loop, or the loop would never reach end of
  // file.
  close(fds[1]);
  std::string line;
  char chunk[256];
  for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;) line.append(chunk, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // An empty argument still gets its separating blank: two blanks follow "words", and one ends the
  // line. Nothing is quoted or escaped.
  EXPECT_EQ(line, "/some/where/process_test --gtest_filter=Process.ChildReportsCommandLine two words  \"quoted\" ");
}

TEST(Process, ModuleFileNameUsesBackslashesAndReportsTruncation) {
  char self[4096] = {};
  // readlink adds no terminator; the zeroed array and the byte held back supply it.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::u16string expected;
  for (const char* c = self; *c; ++c) expected += *c == '/' ? u'\\' : static_cast<char16_t>(*c);

  char16_t buffer[4096];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
  ASSERT_EQ(length, expected.size());
  EXPECT_EQ(std::u16string(buffer), expected);

  const DWORD small = 5;
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, small), small);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // With room for 5 units, 4 characters and a terminator are stored, and the return value is the
  // full 5.
  EXPECT_EQ(std::u16string(buffer), expected.substr(0, small - 1));
}

}  // namespace
