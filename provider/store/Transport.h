// Runs the profile's transport command, sendmail-style: the argument vector
// is executed directly (no shell), with the message file as its standard
// input; exit status 0 means the message was taken. A transport that neither
// ends nor is done within its time limit is ended (SIGTERM to its process
// group, SIGKILL a moment later) and counts as failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace postern::provider {

struct TransportResult {
  enum class Kind { Delivered, Failed, TimedOut, NotStarted };
  Kind kind = Kind::NotStarted;
  // Exit status, or 128 + signal; -1 when it did not end on its own.
  int status = -1;
  // For standard error: what went wrong.
  std::string detail;
  bool delivered() const { return kind == Kind::Delivered; }
};

// Two minutes, plus one second for each 256 KiB of message: a transport
// slower than that is taken as hung.
std::chrono::milliseconds TransportTimeLimit(uint64_t messageBytes);

TransportResult RunTransport(const std::vector<std::string>& argv, const std::string& messagePath,
                             std::chrono::milliseconds timeLimit);

}  // namespace postern::provider
