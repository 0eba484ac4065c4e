/*
 * Builds, checks and reads messages held in sealed memory files. The sender fills a file and then
 * seals it; the receiver has the seals and size checked first, after which the content can no
 * longer change between reads.
 */
#include "platform/linux/message_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/retry.h"

namespace postern::platform {
namespace {

constexpr int kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

}  // namespace

ScopedFd SealedMessageFile(const void* bytes, size_t count) {
  ScopedFd file(memfd_create("postern-message", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file) return file;
  const auto* next = static_cast<const char*>(bytes);
  for (size_t left = count; left > 0;) {
    const ssize_t written = RetryAfterSignal([&] { return write(file.get(), next, left); });
    if (written <= 0) {
      // A write that returns 0 leaves errno unset, yet callers are promised a cause.
      if (written == 0) errno = ENOSPC;
      return {};
    }
    next += written;
    left -= static_cast<size_t>(written);
  }
  // Sealing comes last because F_SEAL_WRITE would refuse the writes above.
  if (fcntl(file.get(), F_ADD_SEALS, kAllSeals) != 0) return {};
  return file;
}

std::optional<size_t> SealedMessageSize(int fd) {
  // Only memory files have seals; a file without F_SEAL_WRITE could change
  // under the reader.
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kAllSeals) != kAllSeals) return std::nullopt;
  const int flags = fcntl(fd, F_GETFL);
  // A write-only descriptor can carry all the seals and still fail every read.
  if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) return std::nullopt;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<size_t>(status.st_size) > kLargestFileMessage) {
    return std::nullopt;
  }
  return static_cast<size_t>(status.st_size);
}

bool ReadMessageFile(int fd, size_t offset, void* buffer, size_t count) {
  auto* next = static_cast<char*>(buffer);
  while (count > 0) {
    // pread takes its own offset; the file position, shared with the sender's descriptor, was left
    // at the end by the writes.
    const ssize_t got = RetryAfterSignal([&] { return pread(fd, next, count, static_cast<off_t>(offset)); });
    // Zero means the file ended early; bytes copied so far stay in the buffer.
    if (got <= 0) return false;
    next += got;
    offset += static_cast<size_t>(got);
    count -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace postern::platform
