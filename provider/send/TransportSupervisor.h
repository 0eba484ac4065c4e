// The process between the broker and its transport. Forked from the broker,
// which has threads, it makes only async-signal-safe calls: all it needs is
// prepared before the fork. A fork of its own, not the launcher's RunCommand,
// since it runs on after the transport has started; the transport itself it
// starts with the launcher's SpawnChild, as every started program is. It
// starts the transport, waits for it within its
// time limit and, the moment the transport has taken the message (exit 0),
// files the message away itself, so that a broker killed right then leaves
// no sent message in the Outbox to be sent again. The broker's death reaches
// it as SIGHUP (PR_SET_PDEATHSIG): it then ends the transport's process group
// at once, and still files a message the transport had already taken.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace postern::provider {

struct SupervisorPlan {
  const char* program;
  char* const* arguments;
  char* const* environment;
  // The broker, whose end the supervisor watches.
  pid_t broker;
  // The transport's standard input, and its standard output and error (a
  // pipe's write end).
  int input;
  int output;
  // The write end of the pipe that takes the SupervisorReport.
  int report;
  // Past the limit the transport's group gets SIGTERM, past the grace SIGKILL.
  int64_t limitMs;
  int64_t graceMs;
  // Once taken (exit 0 within the limit): `message` renamed to `filedAs`, or
  // removed when `filedAs` is null or the rename fails; then `record`
  // removed. A null `message` files nothing.
  const char* message;
  const char* filedAs;
  const char* record;
};

// Written whole, once, to SupervisorPlan::report.
struct SupervisorReport {
  // errno of a failed fork or execve of the transport; 0 when it ran.
  int forkError = 0;
  int execError = 0;
  // The transport's wait status; -1 when not known.
  int waitStatus = -1;
  bool timedOut = false;
  // Whether the message was filed; errno of its rename (or removal), and of
  // the removal that follows a failed rename; 0 when they went.
  bool filed = false;
  int moveError = 0;
  int removeError = 0;
};

// Runs in the forked child; never returns.
[[noreturn]] void SuperviseTransport(const SupervisorPlan& plan);

}  // namespace postern::provider
