/*
 * Reports a fixed system version, 10.0.19045 as a workstation, of which only the major number can
 * be replaced. A non-zero test override goes first, then the environment variable, then the
 * built-in value.
 */
#include "platform/version.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/error.h"
#include "platform/extensions.h"

namespace {

constexpr DWORD kMajor = 10;
constexpr DWORD kMinor = 0;
constexpr DWORD kBuild = 19045;

std::atomic<DWORD> testOverride{0};

DWORD DefaultMajor() {
  // Worked out once, on first use; later changes to the environment have no effect.
  static const DWORD major = [] {
    const char* text = std::getenv("POSTERN_REPORTED_OS_MAJOR_VERSION");
    if (text == nullptr || *text == '\0') return kMajor;
    char* end = nullptr;
    // "6" is taken as 6, while "6.1" stops at the dot and keeps kMajor.
    const unsigned long value = std::strtoul(text, &end, 10);
    // Anything but a plain positive number leaves the real answer.
    if (*end != '\0' || value == 0 || value > 0xFFFF) return kMajor;
    return static_cast<DWORD>(value);
  }();
  return major;
}

}  // namespace

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller must fill in the size first: it tells which of the two structures was passed, and
  // so how far it is allowed to write.
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const DWORD override = testOverride.load();
  info->dwMajorVersion = override != 0 ? override : DefaultMajor();
  info->dwMinorVersion = kMinor;
  info->dwBuildNumber = kBuild;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  if (size == sizeof(OSVERSIONINFOEXA)) {
    auto* extended = reinterpret_cast<OSVERSIONINFOEXA*>(info);
    extended->wServicePackMajor = 0;
    extended->wServicePackMinor = 0;
    extended->wSuiteMask = 0;
    extended->wProductType = VER_NT_WORKSTATION;
    extended->wReserved = 0;
  }
  return TRUE;
}

void SetReportedOsMajorVersionForTesting(DWORD major) { testOverride.store(major); }
