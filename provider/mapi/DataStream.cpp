#include "provider/mapi/DataStream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "mapi/Codes.h"

namespace postern::provider {
namespace {

constexpr DWORD kSeekSet = 0;
constexpr DWORD kSeekCurrent = 1;
constexpr DWORD kSeekEnd = 2;

HRESULT writeFailure(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return MAPI_E_NOT_ENOUGH_DISK;
    default:
      return MAPI_E_DISK_ERROR;
  }
}

}  // namespace

HRESULT DataStream::Open(std::shared_ptr<DataFile> file, bool truncate, IStream** out) {
  *out = nullptr;
  const int fd = file->fd();
  if (truncate && ftruncate(fd, 0) != 0) return writeFailure(errno);
  try {
    *out = new DataStream(std::move(file), fd);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

DataStream::~DataStream() = default;

HRESULT DataStream::Read(void* data, ULONG size, ULONG* read) {
  if (read != nullptr) *read = 0;
  if (data == nullptr && size != 0) return MAPI_E_INVALID_PARAMETER;
  ULONG done = 0;
  while (done < size) {
    ssize_t got = pread(fd_, static_cast<char*>(data) + done, size - done, static_cast<off_t>(position_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return MAPI_E_DISK_ERROR;
    if (got == 0) break;
    done += static_cast<ULONG>(got);
    position_ += static_cast<uint64_t>(got);
  }
  if (read != nullptr) *read = done;
  return S_OK;
}

HRESULT DataStream::Write(const void* data, ULONG size, ULONG* written) {
  if (written != nullptr) *written = 0;
  if (data == nullptr && size != 0) return MAPI_E_INVALID_PARAMETER;
  ULONG done = 0;
  while (done < size) {
    ssize_t put = pwrite(fd_, static_cast<const char*>(data) + done, size - done, static_cast<off_t>(position_));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (written != nullptr) *written = done;
      return writeFailure(put < 0 ? errno : ENOSPC);
    }
    done += static_cast<ULONG>(put);
    position_ += static_cast<uint64_t>(put);
  }
  if (written != nullptr) *written = done;
  return S_OK;
}

HRESULT DataStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
  int64_t base = 0;
  if (origin == kSeekCurrent) {
    base = static_cast<int64_t>(position_);
  } else if (origin == kSeekEnd) {
    struct stat status {};
    if (fstat(fd_, &status) != 0) return MAPI_E_DISK_ERROR;
    base = status.st_size;
  } else if (origin != kSeekSet) {
    return MAPI_E_INVALID_PARAMETER;
  }
  if ((move.QuadPart > 0 && base > std::numeric_limits<int64_t>::max() - move.QuadPart) || base + move.QuadPart < 0) {
    return MAPI_E_INVALID_PARAMETER;
  }
  position_ = static_cast<uint64_t>(base + move.QuadPart);
  if (position != nullptr) position->QuadPart = position_;
  return S_OK;
}

HRESULT DataStream::SetSize(ULARGE_INTEGER size) {
  if (size.QuadPart > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return MAPI_E_INVALID_PARAMETER;
  if (ftruncate(fd_, static_cast<off_t>(size.QuadPart)) != 0) return writeFailure(errno);
  return S_OK;
}

HRESULT DataStream::Commit(DWORD) { return S_OK; }

}  // namespace postern::provider
