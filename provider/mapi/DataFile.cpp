#include "provider/mapi/DataFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "mapi/Codes.h"
#include "provider/mapi/StoreResult.h"

namespace postern::provider {
namespace {

constexpr size_t kHeldBytes = size_t{1} << 20;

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

HRESULT DataFile::Create(const MessageStore& store, std::shared_ptr<DataFile>& out) {
  int fd = -1;
  HRESULT created = StoreResult(store.createDataFile(fd));
  if (created < 0) return created;
  try {
    out.reset(new DataFile(fd));
  } catch (const std::bad_alloc&) {
    close(fd);
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

// Held writes go with the file, which has no name and no reader left.
DataFile::~DataFile() { close(fd_); }

int DataFile::fd() const {
  flush();
  return fd_;
}

uint64_t DataFile::size() const {
  flush();
  struct stat status {};
  return fstat(fd_, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

HRESULT DataFile::writeThrough(const char* data, size_t size, uint64_t offset) const {
  for (size_t done = 0; done < size;) {
    const ssize_t put = pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return writeFailure(put < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(put);
  }
  return S_OK;
}

HRESULT DataFile::passHeld() const {
  // Zeros past the end become a hole, the room reserved for them given back:
  // a sparse file stays sparse, its zeros are not copied, and the MIME writer
  // passes over them (a reserved room never written would read as data).
  struct stat status {};
  const uint64_t end = heldAt_ + held_.size();
  const bool zeros = held_[0] == 0 && std::memcmp(held_.data(), held_.data() + 1, held_.size() - 1) == 0;
  // (Extended first: a hole is not punched past the end.)
  if (zeros && fstat(fd_, &status) == 0 && static_cast<uint64_t>(status.st_size) <= heldAt_ &&
      ftruncate(fd_, static_cast<off_t>(end)) == 0) {
    if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(heldAt_),
                  static_cast<off_t>(held_.size())) == 0) {
      return S_OK;
    }
  }
  return writeThrough(held_.data(), held_.size(), heldAt_);
}

HRESULT DataFile::write(const void* data, size_t size, uint64_t offset) {
  if (lost_ < 0) return lost_;
  if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - offset) return writeFailure(EFBIG);
  const char* bytes = static_cast<const char*>(data);
  if (!held_.empty() && offset != heldAt_ + held_.size()) {
    const HRESULT flushed = flush();
    if (flushed < 0) return flushed;
  }
  while (size > 0) {
    if (held_.empty()) {
      // A block of its own, or no room to be had for one: straight through.
      if (size >= kHeldBytes ||
          fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(kHeldBytes)) != 0) {
        return writeThrough(bytes, size, offset);
      }
      try {
        held_.reserve(kHeldBytes);
      } catch (const std::bad_alloc&) {
        return writeThrough(bytes, size, offset);
      }
      heldAt_ = offset;
    }
    const size_t taken = std::min(size, kHeldBytes - held_.size());
    held_.insert(held_.end(), bytes, bytes + taken);
    bytes += taken;
    size -= taken;
    offset += taken;
    if (held_.size() == kHeldBytes) {
      const HRESULT passed = passHeld();
      held_.clear();
      if (passed < 0) return lost_ = passed;
    }
  }
  return S_OK;
}

HRESULT DataFile::flush() const {
  if (held_.empty()) return lost_;
  const HRESULT passed = passHeld();
  std::vector<char>().swap(held_);
  if (passed < 0) lost_ = passed;
  return lost_;
}

HRESULT DataFile::truncate(uint64_t size) {
  if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return MAPI_E_INVALID_PARAMETER;
  const HRESULT flushed = flush();
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return writeFailure(errno);
  // Emptied, the file holds nothing that a lost write was missing from.
  if (size == 0) lost_ = 0;
  return size == 0 ? S_OK : flushed;
}

}  // namespace postern::provider
