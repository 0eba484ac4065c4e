/*
 * Pairs each command line written to the agent with one answer line read back, so callers must
 * send commands one at a time.
 */
#include "tests/support/ClientAgent.h"

namespace postern::testing {

namespace {

ChildProcess::Options AgentOptions(bool gated, std::optional<uid_t> uid) {
  ChildProcess::Options options;
  options.gated = gated;
  options.lineChannel = true;
  options.uid = uid;
  return options;
}

}  // namespace

ClientAgent::ClientAgent(bool gated, std::optional<uid_t> uid)
    : ChildProcess({BuiltProgram("postern-test-agent")}, AgentOptions(gated, uid)) {}

std::string ClientAgent::command(const std::string& line, std::chrono::milliseconds timeout) {
  // A failed write and a missing answer both return "".
  if (!writeLine(line)) return "";
  return readLine(timeout).value_or("");
}

}  // namespace postern::testing
