#include "provider/compose/ComposeCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "provider/base/StatusFile.h"
#include "provider/process/DetachedCommand.h"

namespace postern::provider {
namespace {

// What the children report through the pipe, at most one of each.
struct Report {
  enum Kind : int { ExecFailed = 1, Ended = 2 } kind;
  int value;  // errno, or the wait status
};

// Runs in the forked grandchild.
[[noreturn]] void execDetached(const char* program, char* const* arguments, char* const* environment, int reportPipe) {
  const Report report{Report::ExecFailed, ExecDetachedCommand(program, arguments, environment)};
  (void)!write(reportPipe, &report, sizeof report);
  _exit(127);
}

// Runs in the forked middle child: starts the command, watches it for
// `watchMs` and reports its end when it came by then. Async-signal-safe only.
[[noreturn]] void startAndWatch(const char* program, char* const* arguments, char* const* environment, int reportPipe,
                                long watchMs) {
  // The caller may ignore SIGCHLD, which would leave nothing to wait for.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &standard, nullptr);
  const pid_t command = fork();
  if (command == 0) execDetached(program, arguments, environment, reportPipe);
  if (command < 0) _exit(1);
  const timespec tick{0, 10 * 1000 * 1000};
  for (long waited = 0; waited <= watchMs; waited += 10) {
    int status = 0;
    const pid_t ended = waitpid(command, &status, WNOHANG);
    if (ended == command) {
      const Report report{Report::Ended, status};
      (void)!write(reportPipe, &report, sizeof report);
      _exit(0);
    }
    if (ended < 0 && errno != EINTR) break;
    nanosleep(&tick, nullptr);
  }
  _exit(0);
}

std::string endedText(int status) {
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended at once with exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

StoreStatus StartCompose(const std::vector<std::string>& argv, std::chrono::milliseconds watch) {
  if (argv.empty() || argv[0].empty()) return StoreStatus::Failure(EINVAL, "there is no compose command");
  const std::string program = FindProgram(argv[0]);
  if (program.empty()) {
    return StoreStatus::Failure(ENOENT, "cannot run the compose command \"" + argv[0] + "\": not found");
  }
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const std::vector<char*> environment = EnvironmentWithoutStatusFile();

  int reportPipe[2];
  if (pipe2(reportPipe, O_CLOEXEC) != 0) return StoreStatus::Failure(errno, "cannot start the compose command");
  // The middle child ends once the watch is over, so the command is nobody's
  // child here and leaves no zombie when it ends.
  const pid_t middle = fork();
  if (middle == 0) {
    close(reportPipe[0]);
    startAndWatch(program.c_str(), arguments.data(), environment.data(), reportPipe[1],
                  static_cast<long>(watch.count()));
  }
  const int forkError = errno;
  close(reportPipe[1]);
  int status = 0;
  if (middle > 0) {
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Read to the end: the command holds its end until it has executed.
  Report reports[2] = {};
  size_t got = 0;
  while (got < sizeof reports) {
    const ssize_t chunk = read(reportPipe[0], reinterpret_cast<char*>(reports) + got, sizeof reports - got);
    if (chunk < 0 && errno == EINTR) continue;
    if (chunk <= 0) break;
    got += static_cast<size_t>(chunk);
  }
  close(reportPipe[0]);
  if (middle < 0) return StoreStatus::Failure(forkError, "cannot start the compose command");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return StoreStatus::Failure(EAGAIN, "cannot start the compose command");
  }
  const std::string named = "the compose command \"" + argv[0] + "\"";
  const size_t count = got / sizeof(Report);
  for (size_t i = 0; i < count; ++i) {
    if (reports[i].kind == Report::ExecFailed) {
      return StoreStatus::Failure(reports[i].value, "cannot run " + named + ": " + std::strerror(reports[i].value));
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const int ended = reports[i].value;
    if (reports[i].kind == Report::Ended && !(WIFEXITED(ended) && WEXITSTATUS(ended) == 0)) {
      return StoreStatus::Failure(ECHILD, named + " " + endedText(ended) + ": it showed no compose window");
    }
  }
  return StoreStatus::Success();
}

}  // namespace postern::provider
