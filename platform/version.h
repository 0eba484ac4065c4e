// The operating-system version query.
#pragma once

#include "platform/types.h"

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

// The extended form; GetVersionExA accepts either size.
struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXA) == 156);

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr BYTE VER_NT_WORKSTATION = 1;

// Reports major version 10, minor 0, unless a test has set another major
// version. The size field must be that of one of the two records above;
// otherwise the call fails with ERROR_INSUFFICIENT_BUFFER, as on Windows.
BOOL GetVersionExA(OSVERSIONINFOA* info);

// For tests: the major version GetVersionExA reports from now on; 0 restores
// the process default. That default is 10, or the value of the environment
// variable POSTERN_REPORTED_OS_MAJOR_VERSION (read once, at the first query),
// which sets it for a whole process and its children.
void SetReportedOsMajorVersionForTesting(DWORD major);
