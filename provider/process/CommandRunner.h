// Runs a command as an argument vector (execvp-style, never a shell) with
// `input` on its standard input and its standard output collected, within a
// time bound. The command gets a process group of its own and default signal
// dispositions; when it outlives its time or says too much, it is killed with
// its group. Its standard error is the caller's. Thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace postern::provider {

struct CommandResult {
  enum class Ending { NotStarted, Exited, Signalled, TimedOut, TooLong };
  Ending ending = Ending::NotStarted;
  // Exited: the exit status; Signalled: the signal; NotStarted: the errno.
  int code = 0;
  std::string output;
};

CommandResult RunCommand(const std::vector<std::string>& argv, std::string_view input,
                         std::chrono::milliseconds timeout, size_t outputLimit);

}  // namespace postern::provider
