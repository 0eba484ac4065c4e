// The IStream of an attachment's PR_ATTACH_DATA_BIN: reads and writes go to
// its data file at the stream's position, so that no attachment is ever held
// in memory (writes a megabyte at most, DataFile.h). Seek and SetSize work on
// the file; Commit passes held writes on, as the stream's release does.
#pragma once

#include <memory>

#include "mapi/Interfaces.h"
#include "provider/mapi/DataFile.h"
#include "provider/mapi/Unknown.h"

namespace postern::provider {

class DataStream : public Unknown<IStream> {
 public:
  // A stream on the file; `truncate` empties it first.
  static HRESULT Open(std::shared_ptr<DataFile> file, bool truncate, IStream** out);
  ~DataStream() override;

  HRESULT Read(void* data, ULONG size, ULONG* read) override;
  HRESULT Write(const void* data, ULONG size, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT Commit(DWORD flags) override;

 protected:
  bool answersTo(REFIID iid) const override { return iid == IID_IStream; }

 private:
  DataStream(std::shared_ptr<DataFile> file, int fd) : file_(std::move(file)), fd_(fd) {}
  std::shared_ptr<DataFile> file_;
  // The data file's descriptor, which file_ keeps open.
  int fd_;
  uint64_t position_ = 0;
};

}  // namespace postern::provider
