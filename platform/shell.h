// The shell's information about a file: only its display name is offered.
#pragma once

#include "platform/types.h"

constexpr UINT SHGFI_DISPLAYNAME = 0x000000200;

using HICON = void*;

struct SHFILEINFOW {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  WCHAR szDisplayName[MAX_PATH];
  WCHAR szTypeName[80];
};

// With SHGFI_DISPLAYNAME, fills szDisplayName with the base name of the file
// or folder that `path` names (its last component; trailing slashes do not
// count, and the root is "/"), cut to fit with its terminator, and returns
// non-zero. Returns 0, leaving *info untouched, for a path that names no
// existing file, a null path or info, a size smaller than SHFILEINFOW, or any
// other flag. `fileAttributes` is not used.
DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD fileAttributes, SHFILEINFOW* info, UINT infoSize, UINT flags);
