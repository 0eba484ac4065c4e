#include "provider/store/Transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "provider/store/DetachedCommand.h"

extern char** environ;

namespace postern::provider {
namespace {

constexpr std::chrono::seconds kBaseLimit{120};
constexpr uint64_t kBytesPerSecond = 256 * 1024;
// How long a transport has to end after SIGTERM before SIGKILL.
constexpr std::chrono::milliseconds kTermGrace{2000};
// Of what the transport says, the end is kept, for the reason.
constexpr size_t kKeptOutput = 4096;
constexpr size_t kSaidLimit = 512;

// An SMTP reply code as transports quote it: "451 4.3.0 …", "552-…",
// "server message: 552 …" (the second digit 0 to 5, so that port 587 or 465
// is none); 0 when the line has none.
int replyCode(const std::string& line) {
  for (size_t i = 0; i + 3 <= line.size(); ++i) {
    const bool starts = i == 0 || line[i - 1] == ' ' || line[i - 1] == ':';
    const bool ends = i + 3 == line.size() || line[i + 3] == ' ' || line[i + 3] == '-';
    if (starts && ends && line[i] >= '2' && line[i] <= '5' && line[i + 1] >= '0' && line[i + 1] <= '5' &&
        std::isdigit(static_cast<unsigned char>(line[i + 2]))) {
      return std::stoi(line.substr(i, 3));
    }
  }
  return 0;
}

// What the transport writes: passed on to standard error, its end kept.
class TransportOutput {
 public:
  explicit TransportOutput(int fd) : fd_(fd) {}
  ~TransportOutput() {
    if (fd_ >= 0) close(fd_);
  }
  TransportOutput(const TransportOutput&) = delete;
  TransportOutput& operator=(const TransportOutput&) = delete;

  int fd() const { return fd_; }
  // Reads what is there; false at the end (every writer gone).
  bool read() {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got > 0) {
        (void)!write(2, buffer, static_cast<size_t>(got));
        kept_.append(buffer, static_cast<size_t>(got));
        if (kept_.size() > kKeptOutput) kept_.erase(0, kept_.size() - kKeptOutput);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0) {
        close(fd_);
        fd_ = -1;
        return false;
      }
      return true;  // EAGAIN: nothing more for now
    }
  }
  // The last line that quotes a server reply, else the first that is not
  // blank (the cause; later lines tend to be "could not send mail"); control
  // characters as spaces. `reply` is the quoted code, or 0.
  std::string lastWords(int& reply) const {
    std::string text = kept_;
    for (char& c : text) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) c = ' ';
    }
    std::string last;
    reply = 0;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      line.erase(0, line.find_first_not_of(' '));
      line.erase(line.find_last_not_of(' ') + 1);
      if (line.empty()) continue;
      if (const int code = replyCode(line); code != 0) {
        reply = code;
        last = line;
      } else if (last.empty()) {
        last = line;
      }
    }
    if (last.size() > kSaidLimit) last.resize(kSaidLimit);
    return last;
  }

 private:
  int fd_;
  std::string kept_;
};

// Waits for the child to end, at most `limit`, passing on what it says;
// true with `status` when it ended. A pidfd makes the wait a poll; without
// one the child is polled every 10 ms.
bool waitFor(pid_t pid, int pidfd, TransportOutput& output, std::chrono::milliseconds limit, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) {
      if (ended < 0) status = -1;
      // What is written already; a child of the transport that keeps the
      // pipe open is not waited for.
      if (output.fd() >= 0) output.read();
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready[2] = {{pidfd, POLLIN, 0}, {output.fd(), POLLIN, 0}};
    const int wait = static_cast<int>(std::min<int64_t>(left.count(), pidfd >= 0 ? 60000 : 10));
    if (poll(ready, 2, wait) > 0 && (ready[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) output.read();
  }
}

int exitCode(int status) {
  if (status < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string commandText(const std::vector<std::string>& argv) { return "\"" + argv[0] + "\""; }

// Runs in the forked child: only async-signal-safe calls up to execve.
[[noreturn]] void execTransport(const char* program, char* const* arguments, pid_t parent, int input, int output,
                                int errorPipe) {
  // Ended with the thread that waits for it: a broker killed mid-send takes
  // its transport along instead of leaving it to finish unseen.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  // A group of its own, so that a time-out ends the transport's children too.
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
  dup2(input, 0);
  dup2(output, 1);
  dup2(output, 2);
  close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  execve(program, arguments, environ);
  const int error = errno;
  (void)!write(errorPipe, &error, sizeof error);
  _exit(127);
}

}  // namespace

bool TransportResult::temporary() const {
  switch (kind) {
    case Kind::Delivered:
      return false;
    case Kind::TimedOut:
    case Kind::NotStarted:
      return true;
    case Kind::Failed:
      break;
  }
  if (status < 0 || status > 128 || status == 71 || status == 74 || status == 75) return true;
  return serverReply >= 400 && serverReply < 500;
}

std::string TransportResult::reason() const { return said.empty() ? detail : detail + ": " + said; }

std::chrono::milliseconds TransportTimeLimit(uint64_t messageBytes) {
  return kBaseLimit + std::chrono::seconds(messageBytes / kBytesPerSecond);
}

TransportResult RunTransport(const std::vector<std::string>& argv, const std::string& messagePath,
                             std::chrono::milliseconds timeLimit) {
  const int input = open(messagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) {
    TransportResult result;
    result.detail = "cannot read \"" + messagePath + "\": " + std::strerror(errno);
    return result;
  }
  TransportResult result = RunTransport(argv, input, timeLimit);
  close(input);
  return result;
}

TransportResult RunTransport(const std::vector<std::string>& argv, int input, std::chrono::milliseconds timeLimit) {
  TransportResult result;
  if (argv.empty() || argv[0].empty()) {
    result.detail = "there is no transport command";
    return result;
  }
  const std::string program = FindProgram(argv[0]);
  if (program.empty()) {
    result.detail = "cannot run " + commandText(argv) + ": " + std::strerror(ENOENT);
    return result;
  }
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  int outputPipe[2];
  int errorPipe[2];
  if (pipe2(outputPipe, O_CLOEXEC) != 0) {
    result.detail = "cannot start " + commandText(argv) + ": " + std::strerror(errno);
    return result;
  }
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    result.detail = "cannot start " + commandText(argv) + ": " + std::strerror(errno);
    close(outputPipe[0]);
    close(outputPipe[1]);
    return result;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) execTransport(program.c_str(), arguments.data(), parent, input, outputPipe[1], errorPipe[1]);
  const int forkError = errno;
  close(outputPipe[1]);
  close(errorPipe[1]);
  TransportOutput output(outputPipe[0]);
  if (pid < 0) {
    close(errorPipe[0]);
    result.detail = "cannot start " + commandText(argv) + ": " + std::strerror(forkError);
    return result;
  }
  setpgid(pid, pid);  // also here, so that a time-out's kill finds the group
  int execError = 0;
  ssize_t got = 0;
  while ((got = read(errorPipe[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  close(errorPipe[0]);
  fcntl(output.fd(), F_SETFL, O_NONBLOCK);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  if (got == static_cast<ssize_t>(sizeof execError)) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) close(pidfd);
    result.detail = "cannot run " + commandText(argv) + ": " + std::strerror(execError);
    return result;
  }
  if (waitFor(pid, pidfd, output, timeLimit, status)) {
    if (pidfd >= 0) close(pidfd);
    result.status = exitCode(status);
    result.said = output.lastWords(result.serverReply);
    result.kind = result.status == 0 ? TransportResult::Kind::Delivered : TransportResult::Kind::Failed;
    if (result.status < 0) {
      result.detail = commandText(argv) + " ended, its exit status unknown";
    } else if (result.status != 0) {
      result.detail = commandText(argv) + " failed with exit status " + std::to_string(result.status);
    }
    return result;
  }
  kill(-pid, SIGTERM);
  if (!waitFor(pid, pidfd, output, kTermGrace, status)) {
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (pidfd >= 0) close(pidfd);
  result.kind = TransportResult::Kind::TimedOut;
  result.said = output.lastWords(result.serverReply);
  result.detail = commandText(argv) + " did not end within " + std::to_string(timeLimit.count()) + " ms and was ended";
  return result;
}

}  // namespace postern::provider
