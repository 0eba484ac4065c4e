// Programs the provider starts: looked up in PATH as execvp would (before any
// fork, so that a child only has to execve), and, for commands that are not
// waited for (the compose form, a background flush of the Outbox), started
// detached: from a child that ends at once, so that the command is nobody's
// child here and leaves no zombie, in a session of its own, standard input
// /dev/null, standard output to standard error, no other descriptor of the
// caller open in it.
#pragma once

#include <string>
#include <vector>

#include "provider/base/StoreStatus.h"

namespace postern::provider {

// In a forked child before execve (async-signal-safe): no signal blocked and
// every one at its default, so that nothing the broker set up for itself
// (its SIGPIPE handler, a blocked SIGCHLD) reaches the program.
void RestoreDefaultSignals();

// In a forked child (async-signal-safe): a session of its own, default
// signals, standard input /dev/null, standard output to standard error, no
// other descriptor of the caller, then execve. Returns only when execve
// failed, with its errno.
int ExecDetachedCommand(const char* program, char* const* arguments, char* const* environment);

// The program as execvp would find it; "" when there is none. A name with a
// '/' is taken as it is.
std::string FindProgram(const std::string& name);

// Starts `argv`; fails (ENOENT, EACCES, …) when it cannot be executed.
// `what` names the command in errors ("the compose command").
StoreStatus StartDetached(const std::vector<std::string>& argv, const std::string& what);

}  // namespace postern::provider
