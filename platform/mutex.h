// Named mutexes: a per-user, per-machine name; an existing name gives ERROR_ALREADY_EXISTS.
#pragma once

#include "platform/types.h"

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);
