#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/pipe.h"
#include "text/Utf.h"

extern char** environ;

namespace postern::testing {

namespace {

// Resetting to -1 makes a second call harmless, as when the destructor follows release().
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, Options options) {
  // Everything the child needs is built before fork: after fork in a threaded
  // process the child may only make async-signal-safe calls.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    bool replaced = false;
    // The comparison includes the "=", so a setting for PATH replaces "PATH=/bin" but leaves
    // "PATH_EXTRA=1" alone.
    for (const auto& [name, value] : options.environment)
      if (text.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    if (!replaced) environment.push_back(text);
  }
  for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
  // The pointers lead into the strings' own buffers, so a later change to argv or environment
  // requires taking them again, as the uid branch below does.
  std::vector<char*> argvPointers;
  for (std::string& arg : argv) argvPointers.push_back(arg.data());
  argvPointers.push_back(nullptr);
  std::vector<char*> envPointers;
  for (std::string& entry : environment) envPointers.push_back(entry.data());
  envPointers.push_back(nullptr);

  std::string stderrTemplate = TempRoot() + "/postern-child-stderr-XXXXXX";
  // Close-on-exec, so that children started meanwhile by other threads do not
  // inherit it.
  int stderrFd = mkostemp(stderrTemplate.data(), O_CLOEXEC);
  if (stderrFd < 0) throw std::runtime_error("mkstemp failed");
  // mkostemp has replaced the X's in place, so the template now holds the real path.
  stderrPath_ = stderrTemplate;

  int gate[2] = {-1, -1};
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (options.gated && pipe2(gate, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (options.lineChannel && (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe2 failed");

  // Without root the requested uid is ignored and the child runs as the current user.
  const bool dropUid = options.uid.has_value() && geteuid() == 0;
  const uid_t uid = options.uid.value_or(0);
  if (dropUid) {
    // Under /tmp, not $TMPDIR: the other uid must be able to reach the copy,
    // and root's own temporary folder may be private.
    programCopy_.emplace("postern-child-program", "/tmp");
    std::filesystem::path copy = programCopy_->file(std::filesystem::path(argv[0]).filename().string());
    std::filesystem::copy_file(argv[0], copy);
    std::filesystem::permissions(programCopy_->path(), std::filesystem::perms(0755));
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    argv[0] = copy.string();
    argvPointers[0] = argv[0].data();
    // A sanitizer that cannot read its suppressions file ends the program at
    // start; the other uid gets a copy beside the program's.
    for (std::string& entry : environment) {
      const std::string key = "suppressions=";
      const size_t at = entry.find(key);
      if (entry.rfind("TSAN_OPTIONS=", 0) != 0 || at == std::string::npos) continue;
      const size_t start = at + key.size();
      // The value ends at the next blank or at the end of the entry: in
      // "TSAN_OPTIONS=suppressions=/a/s x=1" start is 26 and end is 30, which gives "/a/s".
      const size_t end = std::min(entry.find(' ', start), entry.size());
      const std::filesystem::path suppressions = programCopy_->file("suppressions");
      std::filesystem::copy_file(entry.substr(start, end - start), suppressions);
      std::filesystem::permissions(suppressions, std::filesystem::perms(0644));
      entry.replace(start, end - start, suppressions.string());
    }
    // Replacing text may have moved an entry's buffer, so all pointers are taken afresh.
    envPointers.clear();
    for (std::string& entry : environment) envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);
  }

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // This process ignores SIGPIPE (see writeLine), which exec would hand on:
    // the programs under test must run with the default, as they do for users.
    signal(SIGPIPE, SIG_DFL);
    // The child holds its own copy of the gate's write end, so the parent merely closing its end
    // would not wake this read; a byte has to arrive.
    if (gate[0] >= 0) {
      char byte;
      while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
    }
    // dup2 leaves close-on-exec off on the copies, so they survive execve while the original pipe
    // ends close.
    if (input[0] >= 0) dup2(input[0], STDIN_FILENO);
    if (output[1] >= 0) dup2(output[1], STDOUT_FILENO);
    dup2(stderrFd, STDERR_FILENO);
    if (dropUid) {
      // The groups go first, because after setuid the process no longer has the right to change
      // them. _exit skips the exit handlers and stdio buffers inherited from the parent.
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(126);
    }
    execve(argvPointers[0], argvPointers.data(), envPointers.data());
    // Reached only when execve fails, so a test sees exit code 127 for a program that could not be
    // started.
    _exit(127);
  }
  ::close(stderrFd);
  if (gate[0] >= 0) ::close(gate[0]);
  gateFd_ = gate[1];
  // If the parent kept the child's stdout end open, readLine would never see the end of output.
  if (options.lineChannel) {
    ::close(input[0]);
    ::close(output[1]);
    stdinFd_ = input[1];
    stdoutFd_ = output[0];
  }
}

ChildProcess::~ChildProcess() {
  if (running()) kill();
  CloseFd(gateFd_);
  CloseFd(stdinFd_);
  CloseFd(stdoutFd_);
  if (!stderrPath_.empty()) ::unlink(stderrPath_.c_str());
}

void ChildProcess::release() {
  if (gateFd_ < 0) return;
  char byte = 1;
  while (write(gateFd_, &byte, 1) < 0 && errno == EINTR) {
  }
  CloseFd(gateFd_);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The child is checked at least once even with a zero timeout, which running() relies on.
  while (!status_) {
    int status = 0;
    pid_t result = waitpid(pid_, &status, WNOHANG);
    if (result == pid_) {
      // A child ended by SIGKILL (9) yields 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (result < 0 && errno != EINTR) {
      // When waitpid fails, for instance because there is no such child, -1 is stored so that
      // later calls take the child as ended.
      status_ = -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

bool ChildProcess::running() { return pid_ > 0 && !waitForExit(std::chrono::milliseconds(0)).has_value(); }

void ChildProcess::kill() {
  // Once reaped, the pid may belong to another process, so no signal is sent.
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  // A gated child is still blocked in read; the signal ends it all the same.
  waitForExit(std::chrono::hours(1));
}

std::string ChildProcess::standardError() const {
  std::ifstream file(stderrPath_, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool ChildProcess::writeLine(const std::string& line) {
  if (stdinFd_ < 0) return false;
  // A child that has ended must fail the write, not end the test process.
  signal(SIGPIPE, SIG_IGN);
  std::string text = line + "\n";
  size_t done = 0;
  // A pipe may take only part of the text, so the loop goes on from the first unwritten byte.
  while (done < text.size()) {
    ssize_t n = write(stdinFd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  if (stdoutFd_ < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Only bytes that arrived since the last look can end the line, so a long
  // line is searched once.
  size_t searched = 0;
  for (;;) {
    // An earlier read may have left whole lines here, so they are returned before the deadline is
    // looked at: after "a\nb\n" arrives at once, the second call gets "b" without polling.
    size_t end = pending_.find('\n', searched);
    searched = pending_.size();
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative value must not reach poll, which would then wait without limit.
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{stdoutFd_, POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[1 << 16];
    ssize_t n = read(stdoutFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // At the end of output an unfinished last line stays in pending_ and is not returned.
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

ScopedPipeDir::ScopedPipeDir() : folder_("postern-pipes") {
  // Copied before setenv, which may invalidate the pointer; an unset variable stays distinct from
  // an empty one, so the destructor can restore either.
  if (const char* old = getenv("POSTERN_PIPE_DIR")) previous_ = old;
  setenv("POSTERN_PIPE_DIR", folder_.path().c_str(), 1);
}

ScopedPipeDir::~ScopedPipeDir() {
  if (previous_) setenv("POSTERN_PIPE_DIR", previous_->c_str(), 1);
  else unsetenv("POSTERN_PIPE_DIR");
}

SleeperProcess::SleeperProcess() : ChildProcess({"/bin/sleep", "3600"}, Options{}) {}

std::string BuiltProgram(const std::string& name) { return std::string(POSTERN_BIN_DIR) + "/" + name; }

bool WaitForPipe(const std::string& ipcName, std::chrono::milliseconds timeout,
                 const std::function<bool()>& keepWaiting) {
  const std::u16string wide = u"\\\\.\\pipe\\" + postern::text::Utf8ToUtf16Replacing(ipcName);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (WaitNamedPipeW(wide.c_str(), 1)) return true;
    if (keepWaiting && !keepWaiting()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace postern::testing
