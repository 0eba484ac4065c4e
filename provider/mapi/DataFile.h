// The file under the store's tmp/ that holds one attachment's data, shared by
// the attachment, its stream and the message that keeps it; removed when the
// last of them lets go, so that an attachment or message that is never saved
// or submitted leaves nothing behind.
#pragma once

#include <memory>
#include <string>

#include "mapi/Types.h"
#include "provider/store/MaildirStore.h"

namespace postern::provider {

class DataFile {
 public:
  // A new empty file (mode 0600) under the store's tmp/.
  static HRESULT Create(const MaildirStore& store, std::shared_ptr<DataFile>& out);
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  const std::string& path() const { return path_; }
  // The file's size now; 0 when it cannot be read.
  uint64_t size() const;

 private:
  explicit DataFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace postern::provider
