// One ComposeEmail's work, run on a thread of its own: a policy broker that
// allows exactly the call's files, a broker of its own beside it, and one
// non-silent "SendMail".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "client/PosternMailClient.h"

// The portal's response codes.
constexpr uint32_t kPortalComposed = 0;
constexpr uint32_t kPortalCancelled = 1;
constexpr uint32_t kPortalFailed = 2;

struct ComposeOutcome {
  uint32_t response = kPortalFailed;
  std::string failure;  // for standard error when not composed
};

// Blocks until the broker answered. `cancelled` is looked at once the broker
// is up: a call cancelled by then sends nothing. A "SendMail" already sent runs
// to its end, since the broker has no request to take one back.
ComposeOutcome Compose(const SendMailRequest& request, const std::atomic<bool>& cancelled);
