/*
 * Starts programs and follows them in three ways: run to the end with input fed and output
 * collected, started detached and watched briefly, or held as a child to be stopped later. Each
 * way first builds the arguments and environment, then opens the input, then spawns with vfork and
 * execve. A close-on-exec pipe tells the parent whether execve worked, so a failed start comes
 * back as an errno and not as an exit code. The parent closes its copies of the child's pipe ends
 * after the spawn, and each child it started is waited for.
 */
#include "provider/process/ChildCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace postern::provider {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it on reset and at scope end; -1 stands for none. Copying is
// ruled out because two owners would close the same number twice.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool isExecutableFile(const std::string& path) {
  // Folders often have the execute bit too, hence the test for a regular file. stat follows
  // symbolic links, so a link to a program passes.
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Everything execve needs, made before the fork: the child allocates nothing.
struct Prepared {
  std::string program;
  // Points into the caller's `argv`, which must outlive this object.
  std::vector<char*> arguments;
  // Holds the strings that the added entries of `environment` point to.
  std::vector<std::string> variables;
  std::vector<char*> environment;
  // 0 when ready to spawn, else the errno to report; the vectors are then not filled.
  int error = 0;

  Prepared(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty() || argv[0].empty()) {
      error = EINVAL;
      return;
    }
    program = FindProgram(argv[0]);
    if (program.empty()) {
      error = ENOENT;
      return;
    }
    // The child sees argv[0] as the caller wrote it, not the path that was found. The cast only
    // fits execve's signature, which does not change the strings.
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    const auto named = [](std::string_view entry, const std::string& name) {
      // The '=' must follow the name directly: for the name "PATH", "PATH=/bin" matches and
      // "PATHEXT=x" does not.
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    };
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view inherited(*entry);
      const std::string name(inherited.substr(0, inherited.find('=')));
      // An inherited variable goes when it is unset or about to be set. Without the second test
      // the child would get two entries of one name, the inherited one first.
      const bool dropped = std::any_of(options.environmentUnset.begin(), options.environmentUnset.end(),
                                       [&](const std::string& unset) { return unset == name; }) ||
                           std::any_of(options.environmentSet.begin(), options.environmentSet.end(),
                                       [&](const std::string& set) { return named(set, name); });
      if (!dropped) environment.push_back(*entry);
    }
    variables = options.environmentSet;
    // The pointers are taken only after the whole copy is made; `variables` must not grow from
    // here on, or they would dangle.
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
  }
  // The vectors point into each other and into `argv`.
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
};

pid_t spawn(const Prepared& prepared, const ChildSteps& steps, int& error) {
  int forkError = 0, execError = 0;
  const pid_t pid = SpawnChild(prepared.program.c_str(), prepared.arguments.data(), prepared.environment.data(), steps,
                               forkError, execError);
  // At most one of the two is set, and both are 0 when the child runs.
  error = forkError != 0 ? forkError : execError;
  return pid;
}

// Standard input as the options ask; -1 with errno when it cannot be had.
// `feed` is this side of the socket that carries Input::Bytes.
int openInput(const ChildOptions& options, Descriptor& own, Descriptor& feed) {
  // `own` keeps the child's end open until the spawn is done. A descriptor of the caller's is
  // returned without being owned, so it is not closed here.
  switch (options.input) {
    case ChildOptions::Input::Null:
      own.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
      return own.get();
    case ChildOptions::Input::Descriptor:
      return options.inputDescriptor;
    case ChildOptions::Input::Bytes:
      break;
  }
  int pair[2];
  // A socket pair and not a pipe, so that the parent can write with send and MSG_NOSIGNAL: a child
  // that closed its input then gives an error instead of SIGPIPE.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  feed.reset(pair[0]);
  own.reset(pair[1]);
  return own.get();
}

// The shell's convention: exit code 3 gives 3, and death by signal 9 gives 128 + 9 = 137.
int statusCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Waits up to `grace` for `pid` to end; its wait status, or none.
std::optional<int> reapWithin(pid_t pid, std::chrono::milliseconds grace) {
  const Clock::time_point deadline = Clock::now() + grace;
  for (;;) {
    int status = 0;
    // The child is asked about before the clock is, so even a grace of zero finds one that has
    // already ended.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// SIGTERM to `pid` (its group when it leads one), SIGKILL past `grace`;
// reaps it. Its wait status.
int terminate(pid_t pid, bool group, std::chrono::milliseconds grace) {
  // A negative number addresses the whole process group, whose id is the pid of the child that
  // leads it.
  kill(group ? -pid : pid, SIGTERM);
  if (const std::optional<int> status = reapWithin(pid, grace)) {
    if (group) kill(-pid, SIGKILL);  // what it started and left behind
    return *status;
  }
  kill(group ? -pid : pid, SIGKILL);
  // Sent to the child itself as well, since one that moved to another group is not reached through
  // -pid.
  if (group) kill(pid, SIGKILL);
  int status = 0;
  // Waiting without a limit is acceptable here, as SIGKILL cannot be caught or ignored.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Reads what `from` has now into `into`; false at its end.
bool readSome(int from, std::string& into, size_t limit) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<size_t>(got));
      // Tested after the append, so `into` ends up longer than `limit`, which is how callers
      // recognise too much output. With a limit of 10000 and full reads, it stops at 12288 bytes.
      if (into.size() > limit) return true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == EAGAIN;
  }
}

ChildSteps stepsFor(const ChildOptions& options, int input, int output) {
  ChildSteps steps;
  steps.group = options.ownProcessGroup ? ChildSteps::Group::Own : ChildSteps::Group::Inherited;
  steps.input = input;
  steps.output = output;
  return steps;
}

int outputFor(const ChildOptions& options) {
  // For collected output this is only a first value, which RunCommand replaces with its pipe's
  // end.
  return options.output == ChildOptions::Output::ToStandardError ? STDERR_FILENO : STDOUT_FILENO;
}

CommandResult notStarted(int error) {
  CommandResult result;
  result.code = error;
  return result;
}

}  // namespace

// Runs in the child and returns only on failure, with the errno. After a vfork it works in the
// parent's memory, so it must keep to plain system calls: no allocation, no locks and no changes
// to shared data.
int ExecChild(const ChildSteps& steps, const char* program, char* const* arguments, char* const* environment) {
  if (steps.endsWithParent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Checked after the prctl, in this order: a parent that died before it would send no signal,
    // but its child then has another parent.
    if (getppid() != steps.parent) return ESRCH;
  }
  if (steps.group == ChildSteps::Group::Own) setpgid(0, 0);
  if (steps.group == ChildSteps::Group::OwnSession) setsid();
  // Defaults first, then the mask: a signal blocked until now must find no
  // handler of the parent's when it comes.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  // Signals that the parent ignores would stay ignored across execve, so they are reset too. The
  // calls for SIGKILL and SIGSTOP fail, which does no harm.
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int wanted[3] = {steps.input, steps.output, steps.error};
  for (int target = 0; target < 3; ++target) {
    // dup2 onto itself would leave a close-on-exec flag set.
    if (wanted[target] == target) {
      fcntl(target, F_SETFD, 0);
    } else if (dup2(wanted[target], target) < 0) {
      return errno;
    }
  }
  // Closed by execve itself, so that the caller's report pipe stays open
  // should execve fail.
  close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  execve(program, arguments, environment);
  return errno;
}

pid_t SpawnChild(const char* program, char* const* arguments, char* const* environment, const ChildSteps& steps,
                 int& forkError, int& execError) {
  forkError = execError = 0;
  // Both ends close on exec. A successful execve thus closes the child's end and the parent reads
  // 0 bytes; a failed one sends its errno as an int.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    forkError = errno;
    return -1;
  }
  sigset_t all, previous;
  sigfillset(&all);
  // Every signal is blocked before the vfork so that no handler of the parent's runs in the child
  // while they share memory. ExecChild empties the child's mask later.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = vfork();
  if (pid == 0) {
    const int failed = ExecChild(steps, program, arguments, environment);
    (void)!write(report[1], &failed, sizeof failed);
    // _exit and not exit, which would run the parent's exit handlers and flush its stdio buffers
    // from the child.
    _exit(127);
  }
  // Saved at once, before the calls below can change errno.
  if (pid < 0) forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // The read below would not see the end of the pipe while this copy is open.
  close(report[1]);
  int failed = 0;
  ssize_t got = 0;
  if (pid > 0) {
    while ((got = read(report[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
    }
  }
  close(report[0]);
  if (pid < 0) return -1;
  // A whole errno arrived, so the program never ran; the child is reaped here, as the caller gets
  // no pid to wait for.
  if (got == static_cast<ssize_t>(sizeof failed)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    execError = failed;
    return -1;
  }
  return pid;
}

std::string FindProgram(const std::string& name) {
  // A name with a slash is not searched for or checked; execve reports what is wrong with it.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  // An empty entry means the current folder. `<=` lets the one after a final colon count: for
  // "/bin:" the second round starts at 5, the length, and tries ".".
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

std::string NotStartedReason(const std::vector<std::string>& argv, int error) {
  // Only a name looked up in PATH is called "not found"; a path with a slash gets the system's
  // text for ENOENT.
  const bool searched = !argv.empty() && argv[0].find('/') == std::string::npos;
  return error == ENOENT && searched ? "not found" : std::strerror(error);
}

CommandResult RunCommand(const std::vector<std::string>& argv, std::string_view input,
                         std::chrono::milliseconds timeout, size_t outputLimit) {
  ChildOptions options;
  options.input = ChildOptions::Input::Bytes;
  options.inputBytes = input;
  options.output = ChildOptions::Output::Collected;
  options.outputLimit = outputLimit;
  options.timeLimit = timeout;
  return RunCommand(argv, options);
}

CommandResult RunCommand(const std::vector<std::string>& argv, const ChildOptions& options) {
  const Prepared prepared(argv, options);
  if (prepared.error != 0) return notStarted(prepared.error);
  // Taken before the spawn, so the time limit covers starting the program too.
  const Clock::time_point deadline = Clock::now() + options.timeLimit;

  Descriptor inputOwn, feed;
  const int input = openInput(options, inputOwn, feed);
  if (input < 0) return notStarted(errno);
  Descriptor answer, answerEnd;
  int output = outputFor(options);
  if (options.output == ChildOptions::Output::Collected) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return notStarted(errno);
    answer.reset(ends[0]);
    answerEnd.reset(ends[1]);
    output = ends[1];
  }
  int error = 0;
  const pid_t pid = spawn(prepared, stepsFor(options, input, output), error);
  if (pid < 0) return notStarted(error);
  inputOwn.reset();
  // With this copy left open, the answer would not reach its end when the child closes its own.
  answerEnd.reset();
  // Only the parent's ends become non-blocking, so that neither a full socket nor an empty pipe
  // can hold the loop past its deadline. The child's ends keep blocking as programs expect.
  if (feed.get() >= 0) fcntl(feed.get(), F_SETFL, O_NONBLOCK);
  if (answer.get() >= 0) fcntl(answer.get(), F_SETFL, O_NONBLOCK);

  CommandResult result;
  const std::string_view bytes = options.inputBytes;
  size_t written = 0;
  // Closing at once gives the child an immediate end of input.
  if (bytes.empty()) feed.reset();
  std::optional<int> status;
  for (;;) {
    int raw = 0;
    // Asked first in each round, so a child that ended just as the time ran out still counts as
    // ended.
    const pid_t done = waitpid(pid, &raw, WNOHANG);
    if (done == pid) {
      status = raw;
      // Whatever it left running may hold the answer's pipe open: the
      // answer is what is there now.
      if (answer.get() >= 0) readSome(answer.get(), result.output, options.outputLimit);
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || result.output.size() > options.outputLimit) break;
    pollfd watched[2];
    nfds_t count = 0;
    if (answer.get() >= 0) watched[count++] = {answer.get(), POLLIN, 0};
    if (feed.get() >= 0) watched[count++] = {feed.get(), POLLOUT, 0};
    // With its pipes done, only its end is awaited: looked for every 5 ms.
    const long longest = answer.get() >= 0 ? 200 : 5;
    // The wait is capped so that the child's end is noticed even when no pipe stirs: with 3000 ms
    // left and the answer open it is 200 ms, with 120 left it is 120. A timeout or an interrupting
    // signal just starts the next round.
    if (poll(watched, count, static_cast<int>(std::min<long long>(left.count(), longest))) <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      // Hang-ups and errors come this way as well as data, and readSome tells the end from a
      // pause.
      if (watched[i].fd == answer.get() && !readSome(answer.get(), result.output, options.outputLimit)) {
        answer.reset();
      } else if (watched[i].fd == feed.get()) {
        // May take only part of the rest; `written` remembers where the next round goes on.
        const ssize_t sent = send(feed.get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (sent > 0) written += static_cast<size_t>(sent);
        // All of it, or a child that stopped reading: either way the input is done.
        if (written == bytes.size() || (sent < 0 && errno != EAGAIN && errno != EINTR)) feed.reset();
      }
    }
  }
  if (!status) {
    result.ending =
        result.output.size() > options.outputLimit ? CommandResult::Ending::TooLong : CommandResult::Ending::TimedOut;
    // Called to end and reap the child. Its wait status is dropped because the ending is already
    // decided, and the output so far stays in the result.
    terminate(pid, options.ownProcessGroup, options.grace);
    return result;
  }
  // Too much output outranks the exit status, even for a child that ended by itself.
  if (result.output.size() > options.outputLimit) {
    result.ending = CommandResult::Ending::TooLong;
  } else if (WIFEXITED(*status)) {
    result.ending = CommandResult::Ending::Exited;
    result.code = WEXITSTATUS(*status);
  } else {
    result.ending = CommandResult::Ending::Signalled;
    // The bare signal number, without the 128 of statusCode, since `ending` already tells the two
    // cases apart.
    result.code = WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
  }
  return result;
}

namespace {

// What the middle child of a detached start reports, at most once.
struct DetachedReport {
  enum Kind : int { NotStarted = 1, Ended = 2 } kind;
  int value;  // errno, or the wait status
};

// Runs in the forked middle child: starts the command, watches it for
// `watchMs` and reports how it failed or ended by then. Async-signal-safe.
[[noreturn]] void startAndWatch(const Prepared& prepared, const ChildSteps& steps, int reportPipe, long watchMs) {
  // The caller may ignore SIGCHLD, which would leave nothing to wait for.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &standard, nullptr);
  int error = 0;
  const pid_t command = spawn(prepared, steps, error);
  if (command < 0) {
    const DetachedReport report{DetachedReport::NotStarted, error};
    (void)!write(reportPipe, &report, sizeof report);
    _exit(0);
  }
  const timespec tick{0, 10 * 1000 * 1000};
  // Looks before each sleep: a watch of 25 ms checks at 0, 10 and 20, and a watch of 0 does not
  // check at all.
  for (long waited = 0; waited < watchMs; waited += 10) {
    int status = 0;
    const pid_t ended = waitpid(command, &status, WNOHANG);
    if (ended == command) {
      const DetachedReport report{DetachedReport::Ended, status};
      (void)!write(reportPipe, &report, sizeof report);
      _exit(0);
    }
    if (ended < 0 && errno != EINTR) break;
    nanosleep(&tick, nullptr);
  }
  // Ending without a report says that the command was still running when the watch ended.
  _exit(0);
}

}  // namespace

CommandResult StartDetached(const std::vector<std::string>& argv, const ChildOptions& options) {
  // Both need a parent that stays to serve the pipes, and here the caller returns once the watch
  // is over.
  if (options.output == ChildOptions::Output::Collected || options.input == ChildOptions::Input::Bytes) {
    return notStarted(EINVAL);
  }
  const Prepared prepared(argv, options);
  if (prepared.error != 0) return notStarted(prepared.error);
  Descriptor inputOwn, feed;
  const int input = openInput(options, inputOwn, feed);
  if (input < 0) return notStarted(errno);
  ChildSteps steps = stepsFor(options, input, outputFor(options));
  // Replaces the group chosen by the options: a session of its own cuts the command off from the
  // caller's terminal.
  steps.group = ChildSteps::Group::OwnSession;

  int reportPipe[2];
  if (pipe2(reportPipe, O_CLOEXEC) != 0) return notStarted(errno);
  // The middle child ends once the watch is over, so the command is nobody's
  // child here and leaves no zombie when it ends. A fork, not a vfork: it
  // runs on after the command has started.
  const pid_t middle = fork();
  if (middle == 0) {
    close(reportPipe[0]);
    startAndWatch(prepared, steps, reportPipe[1], static_cast<long>(options.watch.count()));
  }
  // Means something only when the fork failed; kept before close can change errno.
  const int forkError = errno;
  close(reportPipe[1]);
  int status = 0;
  if (middle > 0) {
    // Waits for the whole watch, unless the command fails or ends sooner. Reading the report only
    // afterwards cannot deadlock, as one small record fits in the pipe.
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
  }
  DetachedReport report{};
  ssize_t got = 0;
  while ((got = read(reportPipe[0], &report, sizeof report)) < 0 && errno == EINTR) {
  }
  close(reportPipe[0]);
  if (middle < 0) return notStarted(forkError);
  // The middle child leaves with 0 on each of its own paths; another status means it was cut short
  // and its silence proves nothing.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return notStarted(EAGAIN);
  CommandResult result;
  result.ending = CommandResult::Ending::Started;
  if (got != static_cast<ssize_t>(sizeof report)) return result;
  if (report.kind == DetachedReport::NotStarted) return notStarted(report.value);
  if (WIFEXITED(report.value)) {
    result.ending = CommandResult::Ending::Exited;
    result.code = WEXITSTATUS(report.value);
  } else {
    result.ending = CommandResult::Ending::Signalled;
    result.code = WIFSIGNALED(report.value) ? WTERMSIG(report.value) : 0;
  }
  return result;
}

// May block for the default grace while the child is given time to end.
ChildProcess::~ChildProcess() { stop(); }

// Returns 0 or an errno. A child that was started must be stopped before the object can start
// another.
int ChildProcess::start(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (started() || options.input == ChildOptions::Input::Bytes || options.output == ChildOptions::Output::Collected) {
    return EINVAL;
  }
  const Prepared prepared(argv, options);
  if (prepared.error != 0) return prepared.error;
  Descriptor inputOwn, feed;
  const int input = openInput(options, inputOwn, feed);
  if (input < 0) return errno;
  int error = 0;
  const pid_t pid = spawn(prepared, stepsFor(options, input, outputFor(options)), error);
  if (pid < 0) return error;
  pid_ = pid;
  // Kept for stop(), which has no options to ask.
  ownGroup_ = options.ownProcessGroup;
  status_.reset();
  return 0;
}

bool ChildProcess::running() {
  // Once reaped, the pid may be given to another process, so a stored status ends the questions.
  if (!started() || status_) return false;
  int raw = 0;
  const pid_t done = waitpid(pid_, &raw, WNOHANG);
  if (done == pid_) {
    status_ = statusCode(raw);
    return false;
  }
  return done == 0;
}

std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
  if (!started()) return std::nullopt;
  // running() comes first because it records the status of a child that already ended; only a live
  // one is signalled.
  if (running()) status_ = statusCode(terminate(pid_, ownGroup_, grace));
  // Cleared so that no later call signals this pid; the status outlives it until the next start.
  pid_ = -1;
  return status_;
}

}  // namespace postern::provider
