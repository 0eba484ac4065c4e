// The file under the store's tmp/ that holds one attachment's data, shared by
// the attachment, its stream and the message that keeps it; it has no name
// (MessageStore::createDataFile) and is gone when the last of them lets go,
// so that an attachment or message that is never saved or submitted, or a
// process killed while it writes one, leaves nothing behind.
#pragma once

#include <memory>
#include <string>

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

  // Open for reading and writing while this lives; users read and write it
  // at their own offsets (pread, pwrite), never through the shared one.
  int fd() const { return fd_; }
  // The file's size now; 0 when it cannot be read.
  uint64_t size() const;

 private:
  explicit DataFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace postern::provider
