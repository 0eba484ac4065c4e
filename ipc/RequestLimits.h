// Bounds of the broker's requests that a client checks before it sends one, so
// that what the broker would cut short is refused whole, with a reason, first.
#pragma once

#include <cstddef>

// A SendMail "attachment" value must fit this many UTF-16 units with its
// terminator; a longer one names no attachment at all.
constexpr size_t kAttachmentValueUnits = 52200;
// Paths taken from one value; those after the 200th are not attached (nor put
// to the policy checker), which bounds the work one request can cause.
constexpr size_t kMaxAttachmentPaths = 200;
