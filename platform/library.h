// Run-time libraries: LoadLibraryA("name.dll") loads name.so, the stem lower-cased.
// With $POSTERN_DLL_PATH set only its ':'-separated directories are searched;
// otherwise the executable's directory, then ../lib/postern beside it, then the
// system's library search.
#pragma once

#include "platform/types.h"

HMODULE LoadLibraryA(LPCSTR fileName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);
