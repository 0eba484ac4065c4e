// The one way this code starts a program. Every child, whichever way it is
// started, gets the same start: the program looked up in PATH as execvp
// would, before any fork (so that the child only has to execve); every signal
// at its default and none blocked, so that nothing its parent set up for
// itself (a broker's SIGPIPE handler, a blocked SIGCHLD) reaches it; no
// descriptor of its parent but standard input, output and error; never a
// shell. Then one of three lives:
//   RunCommand     waited on within a time limit, past which its process
//                  group gets SIGTERM and, after a grace, SIGKILL; standard
//                  input from a descriptor, from bytes or /dev/null;
//                  standard output collected up to a limit, passed to
//                  standard error, or inherited
//   StartDetached  nobody's child here (started from a child that ends at
//                  once, so it leaves no zombie), in a session of its own,
//                  standard input /dev/null, standard output to standard error
//   ChildProcess   a child kept with a handle, whose stop() (or destructor)
//                  ends it with SIGTERM, then SIGKILL, and reaps it
// ExecChild is what a child does between fork and execve; a caller that must
// fork on its own (the transport's supervisor) calls it too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace postern::provider {

struct ChildOptions {
  enum class Input { Null, Bytes, Descriptor };
  Input input = Input::Null;
  // Input::Bytes: written to the child through a socket, so that a child
  // that stops reading gives EPIPE without SIGPIPE.
  std::string inputBytes;
  // Input::Descriptor: shared with the child (its open file, and a lock held
  // on it), not closed here.
  int inputDescriptor = -1;

  enum class Output { Inherited, ToStandardError, Collected };
  Output output = Output::Inherited;
  // Output::Collected: more than this ends the child (Ending::TooLong).
  size_t outputLimit = 0;

  // This process's environment, less the variables named in
  // `environmentUnset`, with the "NAME=value" entries of `environmentSet`
  // put in place of any of the same name.
  std::vector<std::string> environmentUnset;
  std::vector<std::string> environmentSet;

  // A process group of its own, so that a time-out or stop() ends what the
  // program started too. Detached children get a session of their own.
  bool ownProcessGroup = true;

  // RunCommand: past timeLimit the group gets SIGTERM, past grace SIGKILL.
  std::chrono::milliseconds timeLimit{std::chrono::seconds(120)};
  std::chrono::milliseconds grace{std::chrono::seconds(2)};

  // StartDetached: how long to watch the child for an early end (a compose
  // program that fails at once); 0 does not watch.
  std::chrono::milliseconds watch{0};
};

struct CommandResult {
  // Started: detached and not seen to end (within its watch).
  enum class Ending { NotStarted, Started, Exited, Signalled, TimedOut, TooLong };
  Ending ending = Ending::NotStarted;
  // Exited: the exit status; Signalled: the signal; NotStarted: the errno
  // (ENOENT for a program that PATH does not have).
  int code = 0;
  std::string output;
};

// The program as execvp would find it; "" when there is none. A name with a
// '/' is taken as it is.
std::string FindProgram(const std::string& name);
// Why `argv` did not start, for a person: "not found" when PATH has no such
// name, else the text of `error`.
std::string NotStartedReason(const std::vector<std::string>& argv, int error);

// Runs `argv` and waits for it (see ChildOptions); thread-safe.
CommandResult RunCommand(const std::vector<std::string>& argv, const ChildOptions& options);
// `input` on standard input, standard output collected up to `outputLimit`.
CommandResult RunCommand(const std::vector<std::string>& argv, std::string_view input,
                         std::chrono::milliseconds timeout, size_t outputLimit);

// Starts `argv` detached: Started, or NotStarted with the errno of what
// failed (the program missing, its execve), or, within options.watch, how it
// ended (Exited, Signalled). Input and output as ChildOptions say them,
// except that Collected output is not allowed.
CommandResult StartDetached(const std::vector<std::string>& argv, const ChildOptions& options);

// A started child, ended and reaped with its handle.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Input Null or Descriptor, output Inherited or ToStandardError. 0, or the
  // errno of what failed.
  int start(const std::vector<std::string>& argv, const ChildOptions& options);
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // False once the child has ended (it is reaped then and its status kept).
  bool running();
  // SIGTERM (to its group when it has one), up to `grace` for it to end,
  // then SIGKILL; reaps. The exit status (128 + signal for a signal), or
  // nullopt when nothing was started.
  std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  bool ownGroup_ = false;
  std::optional<int> status_;
};

// What a child does between fork and execve, async-signal-safe: ended when
// its parent ends, if asked; a group or session of its own as asked; default
// signals and an empty mask; `input`, `output` and `error` as its
// descriptors 0, 1 and 2, every other descriptor closed on execve. Returns
// only when execve failed, with its errno.
struct ChildSteps {
  enum class Group { Inherited, Own, OwnSession };
  Group group = Group::Own;
  int input = 0;
  int output = 1;
  int error = 2;
  // SIGKILL when the thread that started it ends (PR_SET_PDEATHSIG), and no
  // start at all when that parent is gone already.
  bool endsWithParent = false;
  // endsWithParent: the parent's pid, as the parent saw it.
  pid_t parent = 0;
};
int ExecChild(const ChildSteps& steps, const char* program, char* const* arguments, char* const* environment);

// Starts `program` with `steps` (vfork, then ExecChild): its pid, or -1 with
// `forkError` or `execError` the errno of what failed (a child whose execve
// failed is reaped). Async-signal-safe, so that a forked child may start a
// program of its own with it; every signal is blocked around the vfork, so
// that no handler of the caller's runs in the child while it shares the
// caller's memory.
pid_t SpawnChild(const char* program, char* const* arguments, char* const* environment, const ChildSteps& steps,
                 int& forkError, int& execError);

}  // namespace postern::provider
