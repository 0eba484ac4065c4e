// A plain file opened by CreateFileW. Its I/O never waits on anything a
// poll could report, so every attempt completes at once.
#pragma once

#include "platform/linux/io_target.h"

namespace postern::platform {

class FileObject : public IoTarget {
 public:
  FileObject(int fd, DWORD type) : fd(fd), type(type) {}
  ~FileObject() override;

  IoOutcome attempt(IoKind kind, void* buffer, DWORD count, bool initial) override;
  DWORD fileType() const override { return type; }
  BOOL flush();
  DWORD size(LPDWORD high);

 private:
  const int fd;
  const DWORD type;
};

}  // namespace postern::platform
