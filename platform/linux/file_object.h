// A regular file opened by CreateFileW (nothing else opens as a file). Its I/O
// never waits on anything a poll could report, so every attempt completes at
// once.
#pragma once

#include <string>

#include "platform/linux/io_target.h"
#include "platform/pipe.h"

namespace postern::platform {

class FileObject : public IoTarget {
 public:
  explicit FileObject(int fd) : fd(fd) {}
  ~FileObject() override;

  IoOutcome attempt(IoKind kind, void* buffer, DWORD count, bool initial) override;
  DWORD fileType() const override { return FILE_TYPE_DISK; }
  BOOL flush();
  DWORD size(LPDWORD high);
  // The file's path now, from the kernel's link of the descriptor; empty with
  // the last error set when it has none (its last name was removed).
  std::string currentPath() const;

 private:
  const int fd;
};

}  // namespace postern::platform
