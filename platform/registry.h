// The registry, read only. HKEY_CURRENT_USER is a file in the registry editor's
// export format: $POSTERN_REGISTRY_FILE when set, else
// ${XDG_CONFIG_HOME:-$HOME/.config}/postern/user.reg, in UTF-8 or UTF-16LE with
// a byte-order mark, with LF or CRLF line ends. Key paths and value names ignore
// case. A missing or unreadable file is an empty hive; a line that does not
// parse is passed over and the rest is read. Opening a key reads the file anew,
// so an open key shows the file as it was at that moment.
// Like Win32, these return an error code (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// ERROR_MORE_DATA, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER) and leave the
// thread's last error alone.
#pragma once

#include "platform/error.h"
#include "platform/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Opens `subKey` (components separated by '\'; empty components are ignored, so
// a trailing '\' is harmless) below `key`, which is HKEY_CURRENT_USER or a key
// opened before. A null or empty subKey opens `key` itself again. Every access
// mask is granted: nothing here can change the hive. ERROR_FILE_NOT_FOUND when
// the key is not in the file.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// A null or empty name is the key's default value ("@"). With data null, only
// *type and *dataSize are filled. When *dataSize is too small: ERROR_MORE_DATA
// with the size needed in *dataSize (and *type set). REG_SZ data is UTF-16 with
// its terminator; REG_DWORD four little-endian bytes. `reserved` must be null.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS RegCloseKey(HKEY key);
