// Runs a test's body in a forked child, for limits, mounts and namespaces that
// must not touch the test's own process. Header only, so that the provider's
// tests, which link no support library, can use it too.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace postern::testing {

// The child's exit code (128 + signal when a signal ended it); the child
// reports its own failures on standard error.
inline int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace postern::testing
