// Starts a compose command: a mail program shown to the user. It runs
// directly (no shell), detached from the caller: it is not waited for beyond
// a short while, and leaves no zombie behind (it is started from a child that
// ends by then).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "provider/base/StoreStatus.h"

namespace postern::provider {

// How long a started program is watched: one that ends by then with a
// failure showed nothing. A program that hands the mail to an instance
// already running ends well before.
inline constexpr std::chrono::milliseconds kQuickFailureWindow{1000};

// Starts `argv`; fails when it cannot be executed (ENOENT, EACCES, …) or
// when it ends within `watch` with a failure status or by a signal
// (ECHILD), the message naming the program and why.
StoreStatus StartCompose(const std::vector<std::string>& argv, std::chrono::milliseconds watch = kQuickFailureWindow);

}  // namespace postern::provider
