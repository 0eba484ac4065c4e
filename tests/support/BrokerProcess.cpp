/*
 * Turns a command tail and extra environment settings into the arguments and options of a
 * ChildProcess, whose constructor starts the broker at once. After that the object adds only a
 * wait for the broker's pipe.
 */
#include "tests/support/BrokerProcess.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/codepage.h"
#include "platform/pipe.h"

namespace postern::testing {

namespace {

// For " --ipc=abc --proc=42" the result is the program path and the single argument "--ipc=abc
// --proc=42"; the leading blank is dropped because the join puts it back.
std::vector<std::string> BrokerArguments(const std::string& commandTail) {
  std::vector<std::string> argv{BuiltProgram("postern-broker")};
  if (commandTail.empty()) return argv;
  if (commandTail[0] != ' ') throw std::invalid_argument("the command tail must begin with a blank");
  // GetCommandLineA joins the arguments with single blanks, so one argument
  // holding the rest reproduces the tail exactly, blanks inside values included.
  argv.push_back(commandTail.substr(1));
  return argv;
}

ChildProcess::Options BrokerOptions(std::vector<std::pair<std::string, std::string>> environment) {
  // A variable that is set but empty counts as named too, since getenv then returns a non-null
  // pointer.
  const bool named = std::getenv("POSTERN_DLL_PATH") != nullptr ||
                     std::any_of(environment.begin(), environment.end(),
                                 [](const auto& setting) { return setting.first == "POSTERN_DLL_PATH"; });
  if (!named) environment.emplace_back("POSTERN_DLL_PATH", NoProviderFolder());
  ChildProcess::Options options;
  options.environment = std::move(environment);
  return options;
}

}  // namespace

const std::string& NoProviderFolder() {
  // Created on the first call and kept until the program exits, so the returned reference stays
  // valid for every broker.
  static TempFolder folder("postern-no-provider");
  return folder.path();
}

BrokerProcess::BrokerProcess(const std::string& commandTail,
                             std::vector<std::pair<std::string, std::string>> environment)
    : ChildProcess(BrokerArguments(commandTail), BrokerOptions(std::move(environment))) {}

bool BrokerProcess::waitForPipe(const std::string& ipcName, std::chrono::milliseconds timeout) {
  // Asking running() between probes also reaps a broker that ended early and stores its exit code.
  return WaitForPipe(ipcName, timeout, [this] { return running(); });
}

}  // namespace postern::testing
