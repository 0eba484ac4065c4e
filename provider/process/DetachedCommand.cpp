/*
 * Starts a program in a session of its own without waiting for it to finish. The path, arguments
 * and environment are prepared before the first fork, a middle child forks the process that
 * becomes the command, and a close-on-exec pipe reports back. The caller reaps the middle child,
 * then reads the pipe: an int is the errno of a failed execve, end of file means the program took
 * over.
 */
#include "provider/process/DetachedCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "provider/base/StatusFile.h"

namespace postern::provider {
namespace {

// Directories can pass X_OK too, hence the regular file test.
bool isExecutableFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Runs in the forked grandchild.
[[noreturn]] void execDetached(const char* program, char* const* arguments, char* const* environment, int errorPipe) {
  const int error = ExecDetachedCommand(program, arguments, environment);
  (void)!write(errorPipe, &error, sizeof error);
  // _exit skips the exit handlers and stdio buffers copied from the caller, which exit would run
  // and flush a second time.
  _exit(127);
}

}  // namespace

// Ignored signals and the blocked mask survive execve, so both are reset here. SIGKILL and SIGSTOP
// refuse sigaction, which is harmless as they are always at their default.
void RestoreDefaultSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
}

int ExecDetachedCommand(const char* program, char* const* arguments, char* const* environment) {
  setsid();
  RestoreDefaultSignals();
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nothing >= 0) dup2(nothing, 0);
  dup2(2, 1);
  // Nothing else of the caller stays open in the command (the caller's
  // report pipe is close-on-exec already).
  close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  // Descriptors are only marked close-on-exec above, so the error pipe is still writable if this
  // fails.
  execve(program, arguments, environment);
  return errno;
}

// A name with a slash is returned unchecked; if it is missing, execve reports that later.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  // With <=, a trailing colon counts as an empty entry, meaning the current folder: "/bin:" gives
  // start 0, then start 5 and ".".
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

StoreStatus StartDetached(const std::vector<std::string>& argv, const std::string& what) {
  if (argv.empty() || argv[0].empty()) return StoreStatus::Failure(EINVAL, "there is no " + what);
  const std::string program = FindProgram(argv[0]);
  if (program.empty()) return StoreStatus::Failure(ENOENT, "cannot run " + what + " \"" + argv[0] + "\": not found");
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const std::vector<char*> environment = EnvironmentWithoutStatusFile();

  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) return StoreStatus::Failure(errno, "cannot start " + what);
  // The middle child ends at once, so the command is nobody's child here and
  // leaves no zombie when it ends.
  const pid_t middle = fork();
  if (middle == 0) {
    close(errorPipe[0]);
    const pid_t command = fork();
    if (command == 0) execDetached(program.c_str(), arguments.data(), environment.data(), errorPipe[1]);
    _exit(command < 0 ? 1 : 0);
  }
  // Saved now because close and waitpid may overwrite errno.
  const int forkError = errno;
  // While the caller held this end open, the read below would never see end of file.
  close(errorPipe[1]);
  int status = 0;
  if (middle > 0) {
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
  }
  int execError = 0;
  ssize_t got = 0;
  while ((got = read(errorPipe[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  close(errorPipe[0]);
  if (middle < 0) return StoreStatus::Failure(forkError, "cannot start " + what);
  // The middle child passes on only exit status 1 when its fork fails, not the errno, so EAGAIN
  // stands in for it.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return StoreStatus::Failure(EAGAIN, "cannot start " + what);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    return StoreStatus::Failure(execError, "cannot run " + what + " \"" + argv[0] + "\": " + std::strerror(execError));
  }
  return StoreStatus::Success();
}

}  // namespace postern::provider
