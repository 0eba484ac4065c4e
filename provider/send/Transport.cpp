#include "provider/send/Transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "provider/base/StatusFile.h"
#include "provider/process/ChildCommand.h"
#include "provider/send/TransportSupervisor.h"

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

int exitCode(int status) {
  if (status < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string commandText(const std::vector<std::string>& argv) { return "\"" + argv[0] + "\""; }

// A pipe whose ends close with it (those not handed on).
struct Pipe {
  int ends[2] = {-1, -1};
  ~Pipe() {
    for (const int end : ends)
      if (end >= 0) close(end);
  }
  bool open() { return pipe2(ends, O_CLOEXEC) == 0; }
  int take(int which) {
    const int end = ends[which];
    ends[which] = -1;
    return end;
  }
};

// Passes on what the transport says until its supervisor reports; false
// when the supervisor ended without a report.
bool awaitReport(int reportPipe, TransportOutput& output, SupervisorReport& report) {
  for (;;) {
    pollfd ready[2] = {{reportPipe, POLLIN, 0}, {output.fd(), POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if ((ready[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) output.read();
    if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    ssize_t got = 0;
    while ((got = read(reportPipe, &report, sizeof report)) < 0 && errno == EINTR) {
    }
    // What is written already; a child of the transport that keeps the
    // pipe open is not waited for.
    if (output.fd() >= 0) output.read();
    return got == static_cast<ssize_t>(sizeof report);
  }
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

TransportResult RunTransport(const std::vector<std::string>& argv, int input, std::chrono::milliseconds timeLimit,
                             const TransportFiling* filing) {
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
  const std::vector<char*> environment = EnvironmentWithoutStatusFile();

  Pipe output;
  Pipe report;
  if (!output.open() || !report.open()) {
    result.detail = "cannot start " + commandText(argv) + ": " + std::strerror(errno);
    return result;
  }
  const auto orNull = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };
  const SupervisorPlan plan{program.c_str(),
                            arguments.data(),
                            environment.data(),
                            getpid(),
                            input,
                            output.ends[1],
                            report.ends[1],
                            timeLimit.count(),
                            kTermGrace.count(),
                            filing != nullptr ? filing->message.c_str() : nullptr,
                            filing != nullptr ? orNull(filing->filedAs) : nullptr,
                            filing != nullptr ? orNull(filing->record) : nullptr};
  const pid_t supervisor = fork();
  if (supervisor == 0) SuperviseTransport(plan);
  const int forkError = errno;
  // Only the supervisor and the transport keep these: the ends close with them.
  close(output.take(1));
  close(report.take(1));
  if (supervisor < 0) {
    result.detail = "cannot start " + commandText(argv) + ": " + std::strerror(forkError);
    return result;
  }
  TransportOutput said(output.take(0));
  fcntl(said.fd(), F_SETFL, O_NONBLOCK);
  SupervisorReport supervised;
  const bool reported = awaitReport(report.ends[0], said, supervised);
  // A host that ignores SIGCHLD has it reaped already: the report says all.
  while (waitpid(supervisor, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (supervised.forkError != 0 || supervised.execError != 0) {
    const bool forked = supervised.forkError == 0;
    result.detail = (forked ? "cannot run " : "cannot start ") + commandText(argv) + ": " +
                    std::strerror(forked ? supervised.execError : supervised.forkError);
    return result;
  }
  result.said = said.lastWords(result.serverReply);
  result.filing = {supervised.filed, supervised.moveError, supervised.removeError};
  if (supervised.timedOut) {
    result.kind = TransportResult::Kind::TimedOut;
    result.detail =
        commandText(argv) + " did not end within " + std::to_string(timeLimit.count()) + " ms and was ended";
    return result;
  }
  result.status = reported ? exitCode(supervised.waitStatus) : -1;
  result.kind = result.status == 0 ? TransportResult::Kind::Delivered : TransportResult::Kind::Failed;
  if (result.status < 0) {
    result.detail = commandText(argv) + " ended, its exit status unknown";
  } else if (result.status != 0) {
    result.detail = commandText(argv) + " failed with exit status " + std::to_string(result.status);
  }
  return result;
}

}  // namespace postern::provider
