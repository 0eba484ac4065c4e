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

// Reports major version 10, minor 0, unless a test has set another major version.
BOOL GetVersionExA(OSVERSIONINFOA* info);

// For tests: the major version GetVersionExA reports from now on (0 restores 10).
// The environment variable POSTERN_REPORTED_OS_MAJOR_VERSION sets it for a whole process.
void SetReportedOsMajorVersionForTesting(DWORD major);
