// Reporting a bad argument of a runtime function through the installed handler.
#pragma once

#include <cerrno>

#include "platform/crt.h"

namespace postern_crt {

// Calls the installed invalid-parameter handler (or ends the process when none
// is installed), sets errno and returns `code` for the caller to hand back.
errno_t invalidParameter(const char16_t* expression, const char16_t* function, errno_t code);

}  // namespace postern_crt
