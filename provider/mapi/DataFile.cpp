#include "provider/mapi/DataFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include "mapi/Codes.h"
#include "provider/mapi/StoreResult.h"

namespace postern::provider {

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

DataFile::~DataFile() { close(fd_); }

uint64_t DataFile::size() const {
  struct stat status {};
  return fstat(fd_, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

}  // namespace postern::provider
