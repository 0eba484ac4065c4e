// A program started as a child of this process with posix_spawn: standard
// input from /dev/null, standard output and error inherited, the environment
// inherited (with any entries given added). stop() ends it with SIGTERM (SIGKILL when it has not gone after a
// grace period) and reaps it; the destructor does the same, so no child
// outlives its owner and none is left a zombie.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // argv[0] is the program's path; `environment` ("NAME=value") is set on
  // top of the inherited environment. Returns 0 or the errno of the spawn.
  int start(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // False once the child has ended (it is reaped then and its status kept).
  bool running();
  // SIGTERM, up to `grace` for it to end, then SIGKILL; reaps. The exit status
  // (128 + signal for a signal), or nullopt when nothing was started.
  std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};
