/*
 * Keeps the last error of each thread and translates errno values into Win32 codes. The failure
 * helpers store a code and return FALSE, so a call can report and return in one statement. Because
 * the storage is thread-local, no locking is needed and one thread's failure never shows up in
 * another.
 */
#include <cerrno>
#include <utility>

#include "platform/error.h"
#include "platform/linux/errno_map.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;

// Searched from the top, with the first match winning. Several errno values may share one code, so
// the translation cannot be reversed.
constexpr std::pair<int, DWORD> kErrnoTable[] = {
    {0, ERROR_SUCCESS},
    {EPERM, ERROR_ACCESS_DENIED},
    {EACCES, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ENAMETOOLONG, ERROR_INVALID_NAME},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {ENOBUFS, ERROR_NOT_ENOUGH_MEMORY},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ESRCH, ERROR_INVALID_PARAMETER},
    {EMSGSIZE, ERROR_INVALID_PARAMETER},
    {EPIPE, ERROR_NO_DATA},
    {ECONNRESET, ERROR_BROKEN_PIPE},
    {ENOTCONN, ERROR_PIPE_NOT_CONNECTED},
    {ECONNREFUSED, ERROR_FILE_NOT_FOUND},
    {EAGAIN, ERROR_PIPE_BUSY},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {ENOSPC, ERROR_DISK_FULL},
    {EIO, ERROR_GEN_FAILURE},
};
}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

namespace postern::platform {

DWORD Win32ErrorFromErrno(int error) {
  for (const auto& [errnoValue, win32] : kErrnoTable) {
    if (errnoValue == error) return win32;
  }
  return ERROR_GEN_FAILURE;
}

BOOL FailFromErrno(int error) {
  SetLastError(Win32ErrorFromErrno(error));
  return FALSE;
}

// Reads errno at the time of the call, so nothing that may change it should run between the failed
// system call and this one.
BOOL FailFromErrno() { return FailFromErrno(errno); }

BOOL Fail(DWORD win32Error) {
  SetLastError(win32Error);
  return FALSE;
}

}  // namespace postern::platform
