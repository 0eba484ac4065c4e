// Helpers of the store's tests: files in and out, a program run with its
// standard output captured, and the independent MIME reader (Python's email
// package) that reads the messages the store writes.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace postern::testing {

inline void WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  chmod(path.c_str(), mode);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream data;
  data << file.rdbuf();
  return data.str();
}

struct RunResult {
  int status = -1;  // exit status, 128 + signal
  std::string output;
};

// Runs argv (no shell) and collects its standard output.
inline RunResult Run(const std::vector<std::string>& argv) {
  int out[2];
  RunResult result;
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    std::vector<char*> args;
    for (const std::string& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[65536];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    result.output.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// What Python's email package reads in the message; attachments' bytes go to
// `out`/attachment-N. Null when the reader fails.
inline nlohmann::json ReadMessage(const std::string& message, const std::string& out) {
  RunResult read = Run({"python3", POSTERN_SOURCE_DIR "/tests/support/read_mail.py", message, "--attachments-to", out});
  if (read.status != 0) return nullptr;
  return nlohmann::json::parse(read.output, nullptr, false);
}

}  // namespace postern::testing
