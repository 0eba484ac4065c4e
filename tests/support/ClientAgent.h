// ClientAgent: a postern-test-agent child process, one client pid that opens and
// drops connections on command (see tests/support/agent/main.cpp for the lines).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/ChildProcess.h"

namespace postern::testing {

class ClientAgent : public ChildProcess {
 public:
  // `gated`: the agent starts only at release(), once its pid has been used.
  explicit ClientAgent(bool gated = false, std::optional<uid_t> uid = std::nullopt);

  // Sends one command and returns its answer line ("" when none came in time).
  std::string command(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20));
};

}  // namespace postern::testing
