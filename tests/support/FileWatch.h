// FileWatch: whether anybody opened or read a file since the watch began, in
// this process or any other (inotify). Tests use it to show that a file was
// never opened, which no log of the program itself could prove.
#pragma once

#include <cstdint>
#include <string>

namespace postern::testing {

class FileWatch {
 public:
  explicit FileWatch(const std::string& path);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  bool watching() const { return watch_ >= 0; }
  bool opened();
  bool read();

 private:
  void collect();

  int fd_ = -1;
  int watch_ = -1;
  uint32_t seen_ = 0;
};

}  // namespace postern::testing
