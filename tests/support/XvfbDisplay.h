// An X server of a test's own (Xvfb, its display number chosen by the server),
// for the tests that show postern-dialog's windows. Header only: it serves
// tests linked with the provider's libraries and with the system's alike.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace postern::testing {

// Whether `program` is an executable in one of the usual folders.
inline bool ProgramInstalled(const std::string& program) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    if (access((folder + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

class XvfbDisplay {
 public:
  XvfbDisplay() {
    int ready[2];
    if (pipe(ready) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    char number[16] = {};
    const ssize_t got = pid_ > 0 ? read(ready[0], number, sizeof number - 1) : -1;
    close(ready[0]);
    if (got > 0) display_ = ":" + std::to_string(std::atoi(number));
  }
  ~XvfbDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }
  // For a failure's message: whether the server still runs and its socket
  // file is there, which tells a server gone from one that did not answer.
  std::string state() {
    std::string text = "Xvfb on " + display_;
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      text += WIFSIGNALED(status) ? " was ended by signal " + std::to_string(WTERMSIG(status))
                                  : " exited with status " + std::to_string(WEXITSTATUS(status));
      pid_ = -1;
    } else {
      text += " still runs";
    }
    struct stat socket {};
    const std::string path = "/tmp/.X11-unix/X" + display_.substr(display_.empty() ? 0 : 1);
    text += stat(path.c_str(), &socket) == 0 ? "; " + path + " is there" : "; " + path + " is missing";
    return text;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace postern::testing
