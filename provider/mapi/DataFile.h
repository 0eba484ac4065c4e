// The file under the store's tmp/ that holds one attachment's data, shared by
// the attachment, its stream and the message that keeps it; it has no name
// (MessageStore::createDataFile) and is gone when the last of them lets go,
// so that an attachment or message that is never saved or submitted, or a
// process killed while it writes one, leaves nothing behind.
//
// Writes that follow on from one another are held and passed to the file a
// megabyte at a time: a caller copying a file in 4 KiB chunks would otherwise
// make a system call of each. Room for each held megabyte is reserved in the
// file first, so that a full disk is still the failure of the write that
// meets it; where it cannot be reserved, the write goes to the file at once.
// Held zeros past the file's end are not written: the reserved room reads as
// zeros, and a sparse file copied in stays sparse.
// Whatever reads the file, its size or its descriptor sees every write made.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mapi/Types.h"
#include "provider/store/MessageStore.h"

namespace postern::provider {

class DataFile {
 public:
  // A new empty file (mode 0600) under the store's tmp/.
  static HRESULT Create(const MessageStore& store, std::shared_ptr<DataFile>& out);
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Open for reading and writing while this lives, held writes passed on;
  // readers use their own offsets (pread), never the shared one.
  int fd() const;
  // The file's size now; 0 when it cannot be read.
  uint64_t size() const;

  // `size` bytes at `offset`: S_OK, MAPI_E_NOT_ENOUGH_DISK (full, over
  // quota, too large) or MAPI_E_DISK_ERROR.
  HRESULT write(const void* data, size_t size, uint64_t offset);
  // Passes held writes to the file: S_OK or the failure of one (an I/O
  // error, room being reserved), which every later write and flush report.
  HRESULT flush() const;
  HRESULT truncate(uint64_t size);

 private:
  explicit DataFile(int fd) : fd_(fd) {}
  HRESULT writeThrough(const char* data, size_t size, uint64_t offset) const;
  HRESULT passHeld() const;

  int fd_;
  // Bytes not yet in the file, from heldAt_ on; their room is reserved. The
  // buffer goes when they are passed on, other than because it was full.
  mutable std::vector<char> held_;
  mutable uint64_t heldAt_ = 0;
  mutable HRESULT lost_ = 0;
};

}  // namespace postern::provider
