// The status file a front door hands the broker it starts (BrokerOptions::
// statusFile): made empty, this user's alone, removed with the object.
#pragma once

#include <string>

class TemporaryStatusFile {
 public:
  TemporaryStatusFile();
  ~TemporaryStatusFile();
  TemporaryStatusFile(const TemporaryStatusFile&) = delete;
  TemporaryStatusFile& operator=(const TemporaryStatusFile&) = delete;
  // Empty when no file could be made: the broker then gets none.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
