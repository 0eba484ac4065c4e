/*
 * Ties a file on disk to the life of a DataFile: the store creates it, the destructor removes it,
 * and its size is asked of the file system at each call.
 */
#include "provider/mapi/DataFile.h"

#include <sys/stat.h>

#include "mapi/Codes.h"
#include "provider/mapi/StoreResult.h"

namespace postern::provider {

HRESULT DataFile::Create(const MaildirStore& store, std::shared_ptr<DataFile>& out) {
  std::string path;
  HRESULT created = StoreResult(store.createDataFile(path));
  if (created < 0) return created;
  try {
    out.reset(new DataFile(std::move(path)));
  } catch (const std::bad_alloc&) {
    // If the object cannot be allocated, no destructor will remove the file, so it is removed
    // here.
    RemoveDataFile(path);
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

DataFile::~DataFile() { RemoveDataFile(path_); }

uint64_t DataFile::size() const {
  struct stat status {};
  return stat(path_.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

}  // namespace postern::provider
