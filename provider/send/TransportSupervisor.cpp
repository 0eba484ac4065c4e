#include "provider/send/TransportSupervisor.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "provider/process/ChildCommand.h"

namespace postern::provider {
namespace {

// What PR_SET_PDEATHSIG sends when the broker's thread ends. Blocked and
// taken by sigtimedwait, so that it cannot come between a look and a wait;
// a SIGHUP from anyone else finds the broker still there and is passed by.
constexpr int kBrokerGone = SIGHUP;
// Ctrl-C and a plain kill, which reach the supervisor (in the broker's
// process group) but not the transport (in its own): taken the same way, so
// that the supervisor ends the transport's whole group before it ends, and no
// child of the transport goes on holding the mail.
constexpr int kInterrupts[] = {SIGINT, SIGTERM};

int64_t nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Closes every descriptor but those of `keep` (sorted here): a copy of the
// broker's would hold its connections, and other mails' locks, for as long
// as this transport runs.
template <size_t N>
void closeAllBut(int (&keep)[N]) {
  for (size_t i = 1; i < N; ++i) {
    for (size_t j = i; j > 0 && keep[j - 1] > keep[j]; --j) {
      const int swapped = keep[j];
      keep[j] = keep[j - 1];
      keep[j - 1] = swapped;
    }
  }
  int next = 0;
  for (const int fd : keep) {
    if (fd > next) close_range(static_cast<unsigned>(next), static_cast<unsigned>(fd - 1), 0);
    if (fd >= next) next = fd + 1;
  }
  close_range(static_cast<unsigned>(next), ~0u, 0);
}

// Waits for the transport to end; its wait status. Past the limit its group
// gets SIGTERM, past the grace SIGKILL; the broker's end, SIGKILL at once.
int awaitTransport(const SupervisorPlan& plan, const sigset_t& watched, pid_t transport, bool& timedOut) {
  int64_t deadline = nowMs() + plan.limitMs;
  bool killed = false;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(transport, &status, WNOHANG);
    if (ended == transport) return status;
    if (ended < 0 && errno != EINTR) return -1;
    timespec left{};
    if (!killed) {
      const int64_t ms = deadline > nowMs() ? deadline - nowMs() : 0;
      left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    }
    const int signal = sigtimedwait(&watched, nullptr, killed ? nullptr : &left);
    const bool interrupted = signal == kInterrupts[0] || signal == kInterrupts[1];
    if ((signal == kBrokerGone && getppid() != plan.broker) || interrupted) {
      kill(-transport, SIGKILL);
      killed = true;
    } else if (signal < 0 && errno == EAGAIN && !timedOut) {
      kill(-transport, SIGTERM);
      timedOut = true;
      deadline = nowMs() + plan.graceMs;
    } else if (signal < 0 && errno == EAGAIN) {
      kill(-transport, SIGKILL);
      killed = true;
    }
  }
}

// The message the transport took leaves the Outbox: the rename (or unlink)
// first, since until it is done the message would be sent again.
void fileAway(const SupervisorPlan& plan, SupervisorReport& report) {
  if (plan.message == nullptr) return;
  report.filed = true;
  if (plan.filedAs == nullptr) {
    // ENOENT too: a message renamed meanwhile is still to be removed, by
    // its new name, which only the broker can look up.
    if (unlink(plan.message) != 0) report.moveError = errno;
  } else if (rename(plan.message, plan.filedAs) != 0) {
    report.moveError = errno;
    if (unlink(plan.message) != 0 && errno != ENOENT) report.removeError = errno;
  }
  if (plan.record != nullptr) unlink(plan.record);
}

}  // namespace

void SuperviseTransport(const SupervisorPlan& plan) {
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, kBrokerGone);
  // One the host ignores (a background job of a shell script ignores
  // SIGINT) is left so: the transport then runs on as the host does.
  for (const int interrupt : kInterrupts) {
    struct sigaction inherited {};
    if (sigaction(interrupt, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
      sigaddset(&watched, interrupt);
    }
  }
  sigprocmask(SIG_SETMASK, &watched, nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;  // not ignored: SIGCHLD must queue, the child not be reaped unseen
  sigaction(SIGCHLD, &action, nullptr);
  sigaction(kBrokerGone, &action, nullptr);
  action.sa_handler = SIG_IGN;  // a report to a broker gone fails quietly
  sigaction(SIGPIPE, &action, nullptr);
  prctl(PR_SET_PDEATHSIG, kBrokerGone);
  // Gone already: nothing was handed over, the message stays queued.
  if (getppid() != plan.broker) _exit(0);
  int keep[] = {0, 1, 2, plan.input, plan.output, plan.report};
  closeAllBut(keep);

  SupervisorReport report;
  // Ended with its supervisor, which outlives it only to file its message; a
  // group of its own, so that a time-out ends the transport's children too;
  // what it says goes to the broker's pipe.
  ChildSteps steps;
  steps.group = ChildSteps::Group::Own;
  steps.input = plan.input;
  steps.output = plan.output;
  steps.error = plan.output;
  steps.endsWithParent = true;
  steps.parent = getpid();
  const pid_t transport =
      SpawnChild(plan.program, plan.arguments, plan.environment, steps, report.forkError, report.execError);
  close(plan.output);
  if (transport > 0) {
    report.waitStatus = awaitTransport(plan, watched, transport, report.timedOut);
    const bool taken = report.execError == 0 && !report.timedOut && report.waitStatus >= 0 &&
                       WIFEXITED(report.waitStatus) && WEXITSTATUS(report.waitStatus) == 0;
    if (taken) fileAway(plan, report);
  }
  (void)!write(plan.report, &report, sizeof report);
  _exit(0);
}

}  // namespace postern::provider
