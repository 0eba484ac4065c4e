#include "client/ChildProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

int StatusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

ChildProgram::~ChildProgram() { stop(); }

int ChildProgram::start(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  if (started() || argv.empty()) return EINVAL;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The inherited entries, less those given anew.
  std::vector<char*> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    bool replaced = false;
    for (const std::string& given : environment) {
      const size_t equals = given.find('=');
      replaced = replaced || inherited.substr(0, inherited.find('=') + 1) == given.substr(0, equals + 1);
    }
    if (!replaced) variables.push_back(*entry);
  }
  for (const std::string& given : environment) variables.push_back(const_cast<char*>(given.c_str()));
  variables.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child never reads the caller's terminal or the data it pipes in.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), variables.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return error;
  pid_ = pid;
  status_.reset();
  return 0;
}

bool ChildProgram::running() {
  if (!started() || status_) return false;
  int raw = 0;
  pid_t done = waitpid(pid_, &raw, WNOHANG);
  if (done == pid_) {
    status_ = StatusOf(raw);
    return false;
  }
  return done == 0;
}

std::optional<int> ChildProgram::stop(std::chrono::milliseconds grace) {
  if (!started()) return std::nullopt;
  if (running()) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (running()) {
      kill(pid_, SIGKILL);
      int raw = 0;
      while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
      }
      status_ = StatusOf(raw);
    }
  }
  pid_ = -1;
  return status_;
}
