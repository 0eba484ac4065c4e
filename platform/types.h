// The Win32 base types and constants that the system uses, defined for Linux.
// Values are those that Win32 documents; wide text is UTF-16 in char16_t units.
#pragma once

#include <cstddef>
#include <cstdint>

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using CHAR = char;
using WCHAR = char16_t;
using HRESULT = int32_t;
using ULONG_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using errno_t = int;

using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPDWORD = DWORD*;
using LPBOOL = BOOL*;
using LPBYTE = BYTE*;

using HANDLE = void*;
using PHANDLE = HANDLE*;
using HLOCAL = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using HWND = void*;
using FARPROC = void (*)();
using PSID = void*;
using PSECURITY_DESCRIPTOR = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// All bits set, so it differs from null, and a test for null alone lets it through; ScopedHandle
// therefore checks for both. It is a macro because a reinterpret_cast cannot initialise a
// constexpr.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~uintptr_t{0}))

constexpr DWORD INFINITE = 0xFFFFFFFFu;
// Counts UTF-16 units with the terminator, so a buffer of this size, such as szDisplayName in
// SHFILEINFOW, holds at most 259 units of text.
constexpr DWORD MAX_PATH = 260;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  // The low half of a 64-bit file position whose high half is OffsetHigh: position 0x100000002 is
  // Offset 2 with OffsetHigh 1.
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;
