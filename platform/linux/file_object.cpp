/*
 * Reads, writes, flushes and measures a file through one descriptor, which the object owns and
 * closes when destroyed. An attempt ends with its system call and never reports wouldBlock, so the
 * shared I/O code has nothing to wait for. Errors of I/O travel as a Win32 code in the outcome,
 * those of the other calls as the last error.
 */
#include "platform/linux/file_object.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/error.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/retry.h"
#include "platform/pipe.h"

namespace postern::platform {

FileObject::~FileObject() { close(fd); }

IoOutcome FileObject::attempt(IoKind kind, void* buffer, DWORD count, bool) {
  ssize_t done = -1;
  if (kind == IoKind::Read) {
    done = RetryAfterSignal([&] { return read(fd, buffer, count); });
  } else if (kind == IoKind::Write) {
    done = RetryAfterSignal([&] { return write(fd, buffer, count); });
  } else {
    return IoOutcome::Done(ERROR_INVALID_FUNCTION);
  }
  if (done < 0) return IoOutcome::Done(Win32ErrorFromErrno(errno));
  // A short count is still success: a read at the end of the file gives ERROR_SUCCESS with 0
  // bytes.
  return IoOutcome::Done(ERROR_SUCCESS, static_cast<DWORD>(done));
}

BOOL FileObject::flush() {
  if (fsync(fd) != 0) return FailFromErrno();
  return TRUE;
}

DWORD FileObject::size(LPDWORD high) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    FailFromErrno();
    return INVALID_FILE_SIZE;
  }
  const auto bytes = static_cast<uint64_t>(status.st_size);
  if (high) *high = static_cast<DWORD>(bytes >> 32);
  // A low half of 0xFFFFFFFF equals INVALID_FILE_SIZE; the cleared last error tells such a size
  // from a failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(bytes);
}

std::string FileObject::currentPath() const {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    FailFromErrno();
    return std::string();
  }
  // An unlinked file's link reads "PATH (deleted)", a name it no longer has.
  if (status.st_nlink == 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::string();
  }
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(PATH_MAX, '\0');
  const ssize_t length = readlink(link.c_str(), path.data(), path.size());
  // readlink cuts a long path silently, so a result that fills the buffer counts as too long.
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) {
    FailFromErrno(length < 0 ? errno : ENAMETOOLONG);
    return std::string();
  }
  path.resize(static_cast<size_t>(length));
  return path;
}

}  // namespace postern::platform
