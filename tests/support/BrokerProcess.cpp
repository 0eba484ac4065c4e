#include "tests/support/BrokerProcess.h"

#include <stdexcept>
#include <thread>

#include "platform/codepage.h"
#include "platform/pipe.h"

namespace postern::testing {

namespace {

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
  ChildProcess::Options options;
  options.environment = std::move(environment);
  return options;
}

}  // namespace

BrokerProcess::BrokerProcess(const std::string& commandTail,
                             std::vector<std::pair<std::string, std::string>> environment)
    : ChildProcess(BrokerArguments(commandTail), BrokerOptions(std::move(environment))) {}

bool BrokerProcess::waitForPipe(const std::string& ipcName, std::chrono::milliseconds timeout) {
  std::string path = "\\\\.\\pipe\\" + ipcName;
  std::u16string wide(path.size() * 2 + 1, u'\0');
  int units = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  if (units <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (WaitNamedPipeW(wide.c_str(), 1)) return true;
    if (!running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace postern::testing
