// Child processes for tests: fork + exec of a built program, optionally held at a
// gate until the parent knows its pid, with extra environment, captured output
// and a line channel on stdin/stdout. A child still running at destruction is
// killed; every child is reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempFolder.h"

namespace postern::testing {

class ChildProcess {
 public:
  struct Options {
    // Set in the child's environment on top of the inherited one.
    std::vector<std::pair<std::string, std::string>> environment;
    // The child waits before exec until release() is called.
    bool gated = false;
    // Line channel: the child's stdin and stdout are pipes to this object.
    bool lineChannel = false;
    // When set (and running as root), the child drops to this uid and gid before
    // exec; the program runs from a copy that uid can read, since the build
    // folder may be private to root.
    std::optional<uid_t> uid;
  };

  ChildProcess(std::vector<std::string> argv, Options options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void release();

  // The exit code, 128 + signal number for a child ended by a signal, or nullopt
  // when it is still running after `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  bool running();
  void kill();  // SIGKILL, then reap

  // What the child wrote to standard error so far.
  std::string standardError() const;

  bool writeLine(const std::string& line);
  // One line without its '\n'; nullopt on time-out or end of output.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  int gateFd_ = -1;
  int stdinFd_ = -1;
  int stdoutFd_ = -1;
  std::string stderrPath_;
  std::optional<TempFolder> programCopy_;
  std::string pending_;
};

// A fresh pipe directory (a TempFolder, mode 0700) set as POSTERN_PIPE_DIR for
// this process and the children it starts; removed, with what is left in it, on
// destruction.
class ScopedPipeDir {
 public:
  ScopedPipeDir();
  ~ScopedPipeDir();
  ScopedPipeDir(const ScopedPipeDir&) = delete;
  ScopedPipeDir& operator=(const ScopedPipeDir&) = delete;
  const std::string& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
  std::optional<std::string> previous_;
};

// A process that does nothing until it is killed: a client whose end a test decides.
class SleeperProcess : public ChildProcess {
 public:
  SleeperProcess();
};

// Waits until "\\.\pipe\" followed by ipcName accepts connections, or the time
// is up, or keepWaiting (when given) says the server is gone.
bool WaitForPipe(const std::string& ipcName, std::chrono::milliseconds timeout,
                 const std::function<bool()>& keepWaiting = {});

// Path of a program built into POSTERN_BIN_DIR.
std::string BuiltProgram(const std::string& name);

}  // namespace postern::testing
