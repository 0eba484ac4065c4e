// The one place where errno values become Win32 error codes.
#pragma once

#include "platform/types.h"

namespace postern::platform {

// Unknown values map to ERROR_GEN_FAILURE.
DWORD Win32ErrorFromErrno(int error);

// Sets the calling thread's last error from errno (or the value given) and
// returns FALSE, so that failing calls can end with `return FailFromErrno();`.
BOOL FailFromErrno(int error);
BOOL FailFromErrno();

// Sets the last error and returns FALSE.
BOOL Fail(DWORD win32Error);

}  // namespace postern::platform
