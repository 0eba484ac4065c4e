// A program started as a child of this process, with the provider's launcher
// (provider/process/ChildCommand.h): standard input from /dev/null, standard
// output and error inherited, the environment inherited (with any entries
// given put in place), default signals, no other descriptor of this process.
// stop() ends it with SIGTERM (SIGKILL when it has not gone after a grace
// period) and reaps it; the destructor does the same, so no child outlives
// its owner and none is left a zombie.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "provider/process/ChildCommand.h"

class ChildProgram {
 public:
  // argv[0] is the program's path (a bare name is looked up in PATH);
  // `environment` ("NAME=value") is set on top of the inherited environment.
  // Returns 0 or the errno of the start.
  int start(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
  bool started() const { return child_.started(); }
  pid_t pid() const { return child_.pid(); }
  // False once the child has ended (it is reaped then and its status kept).
  bool running() { return child_.running(); }
  // SIGTERM, up to `grace` for it to end, then SIGKILL; reaps. The exit status
  // (128 + signal for a signal), or nullopt when nothing was started.
  std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) { return child_.stop(grace); }

 private:
  postern::provider::ChildProcess child_;
};
