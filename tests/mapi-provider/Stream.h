// The stream of an attachment's data. Every Write is logged with its size, the
// address of the caller's buffer and the offset it lands at; the bytes taken
// are appended to "<streamFolder>/stream-<id>.bin" when the script names a
// "streamFolder", so that tests can compare them with the file attached.
// "streamWriteLimit" caps the bytes one Write takes (0: none at all).
#pragma once

#include <cstdint>

#include "Counted.h"

namespace testmapi {

class Stream : public Counted<IStream> {
 public:
  Stream();

  HRESULT Write(const void* data, ULONG size, ULONG* written) override;
  HRESULT Commit(DWORD flags) override;

 private:
  uint64_t size_ = 0;
};

}  // namespace testmapi
