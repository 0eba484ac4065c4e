#include "provider/process/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

extern char** environ;

namespace postern::provider {
namespace {

using Clock = std::chrono::steady_clock;

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int* out() { return &fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The helper process: killed with its process group, and reaped, unless it has
// ended on its own by the time this goes.
class Helper {
 public:
  ~Helper() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  pid_t* out() { return &pid_; }
  // The wait status if it has ended, without waiting.
  std::optional<int> ended() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = status;
    }
    return status_;
  }
  // The wait status once it has ended before `deadline`, or none.
  std::optional<int> waitUntil(Clock::time_point deadline) {
    if (status_) return status_;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return status;
      }
      if (done < 0 && errno != EINTR) return std::nullopt;
      if (Clock::now() >= deadline) return std::nullopt;
      usleep(5000);
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct SpawnSetup {
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, std::string_view input,
                         std::chrono::milliseconds timeout, size_t outputLimit) {
  CommandResult result;
  if (argv.empty() || argv.front().empty()) return result;
  const Clock::time_point deadline = Clock::now() + timeout;

  // The request goes through a socket, so that a helper that does not read it
  // gives EPIPE to a send without SIGPIPE, which would end the whole process.
  int requestPair[2] = {-1, -1};
  int answerPipe[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requestPair) != 0) {
    result.code = errno;
    return result;
  }
  Descriptor requestOut(requestPair[0]), requestIn(requestPair[1]);
  if (pipe2(answerPipe, O_CLOEXEC) != 0) {
    result.code = errno;
    return result;
  }
  Descriptor answerIn(answerPipe[0]), answerOut(answerPipe[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, requestIn.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, answerOut.get(), STDOUT_FILENO);
  // Nothing else of the caller's: a descriptor the command kept (a client's
  // pipe, say) would hold it open for as long as the command runs.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // A group of its own, so that what the helper starts ends with it; signals
  // as a fresh program has them, whatever the caller blocks or ignores.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);

  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  Helper helper;
  const int spawned =
      posix_spawnp(helper.out(), arguments[0], &setup.actions, &setup.attributes, arguments.data(), environ);
  if (spawned != 0) {
    *helper.out() = -1;
    result.code = spawned;
    return result;
  }
  requestIn.reset();
  answerOut.reset();
  fcntl(requestOut.get(), F_SETFL, O_NONBLOCK);
  fcntl(answerIn.get(), F_SETFL, O_NONBLOCK);

  std::string& answer = result.output;
  size_t written = 0;
  bool tooLong = false;
  while (answerIn.get() >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd watched[2] = {{answerIn.get(), POLLIN, 0}, {requestOut.get(), POLLOUT, 0}};
    const nfds_t count = requestOut.get() >= 0 ? 2 : 1;
    const int ready = poll(watched, count, static_cast<int>(std::min<long long>(left.count(), 200)));
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0 && helper.ended()) {
      // Whatever the helper left running still holds the answer's pipe open:
      // the answer is what is there now.
      char buffer[4096];
      ssize_t got = 0;
      while ((got = read(answerIn.get(), buffer, sizeof buffer)) > 0 && answer.size() <= outputLimit) {
        answer.append(buffer, static_cast<size_t>(got));
      }
      tooLong = answer.size() > outputLimit;
      answerIn.reset();
      break;
    }
    if (ready <= 0) continue;
    if (count == 2 && watched[1].revents != 0) {
      const ssize_t sent = send(requestOut.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL);
      if (sent > 0) written += static_cast<size_t>(sent);
      // All of it, or a helper that stopped reading: either way the request is done.
      if (written == input.size() || (sent < 0 && errno != EAGAIN && errno != EINTR)) requestOut.reset();
    }
    if (watched[0].revents != 0) {
      char buffer[4096];
      const ssize_t got = read(answerIn.get(), buffer, sizeof buffer);
      if (got > 0) {
        answer.append(buffer, static_cast<size_t>(got));
        if (answer.size() > outputLimit) {
          tooLong = true;
          break;
        }
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        answerIn.reset();
      }
    }
  }
  if (tooLong) {
    result.ending = CommandResult::Ending::TooLong;
    return result;  // the helper is killed on the way out
  }
  const std::optional<int> status = answerIn.get() < 0 ? helper.waitUntil(deadline) : std::nullopt;
  if (!status) {
    result.ending = CommandResult::Ending::TimedOut;
  } else if (WIFEXITED(*status)) {
    result.ending = CommandResult::Ending::Exited;
    result.code = WEXITSTATUS(*status);
  } else {
    result.ending = CommandResult::Ending::Signalled;
    result.code = WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
  }
  return result;
}

}  // namespace postern::provider
