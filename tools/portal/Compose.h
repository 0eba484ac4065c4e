// One ComposeEmail's work, run on a thread of its own: a policy broker that
// allows exactly the call's files, a broker of its own beside it, and one
// non-silent "SendMail".
#pragma once

#include <cstdint>
#include <string>

#include "client/PosternMailClient.h"
#include "tools/portal/CallControl.h"

// The portal's response codes.
constexpr uint32_t kPortalComposed = 0;
constexpr uint32_t kPortalCancelled = 1;
constexpr uint32_t kPortalFailed = 2;

struct ComposeOutcome {
  uint32_t response = kPortalFailed;
  std::string failure;  // for standard error when not composed
};

// Blocks until the broker answered or was stopped through `control`. A call
// cancelled by the time the broker is up sends nothing. A "SendMail" already
// sent runs to its end, since the broker has no request to take one back,
// unless the portal stops the broker.
ComposeOutcome Compose(const SendMailRequest& request, CallControl& control);
