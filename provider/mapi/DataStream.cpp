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

}  // namespace

HRESULT DataStream::Open(std::shared_ptr<DataFile> file, bool truncate, IStream** out) {
  *out = nullptr;
  if (truncate) {
    const HRESULT emptied = file->truncate(0);
    if (emptied < 0) return emptied;
  }
  const int fd = file->fd();
  try {
    *out = new DataStream(std::move(file), fd);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

// What it wrote is passed on, and the buffer that held it goes.
DataStream::~DataStream() { file_->flush(); }

HRESULT DataStream::Read(void* data, ULONG size, ULONG* read) {
  if (read != nullptr) *read = 0;
  if (data == nullptr && size != 0) return MAPI_E_INVALID_PARAMETER;
  // A write that was lost is the writer's failure (Write, Commit), not this.
  file_->flush();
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
  const HRESULT put = file_->write(data, size, position_);
  if (put < 0) return put;
  position_ += size;
  if (written != nullptr) *written = size;
  return S_OK;
}

HRESULT DataStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
  int64_t base = 0;
  if (origin == kSeekCurrent) {
    base = static_cast<int64_t>(position_);
  } else if (origin == kSeekEnd) {
    file_->flush();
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

HRESULT DataStream::SetSize(ULARGE_INTEGER size) { return file_->truncate(size.QuadPart); }

HRESULT DataStream::Commit(DWORD) { return file_->flush(); }

}  // namespace postern::provider
