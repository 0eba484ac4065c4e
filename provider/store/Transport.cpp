#include "provider/store/Transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace postern::provider {
namespace {

constexpr std::chrono::seconds kBaseLimit{120};
constexpr uint64_t kBytesPerSecond = 256 * 1024;
// How long a transport has to end after SIGTERM before SIGKILL.
constexpr std::chrono::milliseconds kTermGrace{2000};

// Waits for the child to end, at most `limit`; true with `status` when it did.
// A pidfd makes the wait a poll; without one the child is polled every 10 ms.
bool waitFor(pid_t pid, std::chrono::milliseconds limit, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) {
      if (pidfd >= 0) close(pidfd);
      if (ended < 0) status = -1;
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pidfd >= 0) {
      pollfd ready{pidfd, POLLIN, 0};
      poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
  if (pidfd >= 0) close(pidfd);
  return false;
}

int exitCode(int status) {
  if (status < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string commandText(const std::vector<std::string>& argv) { return "\"" + argv[0] + "\""; }

}  // namespace

std::chrono::milliseconds TransportTimeLimit(uint64_t messageBytes) {
  return kBaseLimit + std::chrono::seconds(messageBytes / kBytesPerSecond);
}

TransportResult RunTransport(const std::vector<std::string>& argv, const std::string& messagePath,
                             std::chrono::milliseconds timeLimit) {
  TransportResult result;
  if (argv.empty() || argv[0].empty()) {
    result.detail = "there is no transport command";
    return result;
  }
  const int input = open(messagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) {
    result.detail = "cannot read \"" + messagePath + "\": " + std::strerror(errno);
    return result;
  }
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  // The message on standard input, standard output to standard error (the
  // caller's output is not the transport's), nothing else of this process
  // open in it; its own process group, so that ending it ends its children;
  // signals as a fresh program has them.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, input, 0);
  posix_spawn_file_actions_adddup2(&files, 2, 1);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, arguments[0], &files, &attributes, arguments.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  close(input);
  if (spawned != 0) {
    result.detail = "cannot run " + commandText(argv) + ": " + std::strerror(spawned);
    return result;
  }

  int status = 0;
  if (waitFor(pid, timeLimit, status)) {
    result.status = exitCode(status);
    result.kind = result.status == 0 ? TransportResult::Kind::Delivered : TransportResult::Kind::Failed;
    if (result.status < 0) {
      result.detail = commandText(argv) + " ended, its exit status unknown";
    } else if (result.status != 0) {
      result.detail = commandText(argv) + " failed with exit status " + std::to_string(result.status);
    }
    return result;
  }
  kill(-pid, SIGTERM);
  if (!waitFor(pid, kTermGrace, status)) {
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  result.kind = TransportResult::Kind::TimedOut;
  result.detail = commandText(argv) + " did not end within " + std::to_string(timeLimit.count()) + " ms and was ended";
  return result;
}

}  // namespace postern::provider
