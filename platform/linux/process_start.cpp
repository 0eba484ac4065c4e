// What a process sets up before anything else, so that its descriptors and
// signals are what its code expects.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/extensions.h"

namespace {

void PassOver(int) {}

// A handler that does nothing rather than SIG_IGN: the call that raised the
// signal still fails (EPIPE, EFBIG), and the programs the process starts get
// the default action back when they are executed, as SIG_IGN would stay with
// them.
void PassOverSignal(int signal) {
  struct sigaction action {};
  action.sa_handler = PassOver;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() gives the lowest free descriptor, which is this one. Not
    // close-on-exec: a child takes the same harmless descriptor.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

void IgnoreBrokenPipeSignal() { PassOverSignal(SIGPIPE); }

void IgnoreFileSizeSignal() { PassOverSignal(SIGXFSZ); }
