/*
 * Prints a failed status's text and groups its errno value into a few MAPI codes, with
 * MAPI_E_CALL_FAILED for values not listed; success prints nothing.
 */
#include "provider/mapi/StoreResult.h"

#include <cerrno>
#include <cstdio>

#include "mapi/Codes.h"

namespace postern::provider {

HRESULT StoreResult(const StoreStatus& status) {
  if (status.ok()) return S_OK;
  std::fprintf(stderr, "mapi32: %s\n", status.message.c_str());
  switch (status.error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return MAPI_E_NOT_ENOUGH_DISK;
    case EROFS:
    case EACCES:
    case EPERM:
      return MAPI_E_NO_ACCESS;
    case ENOMEM:
      return MAPI_E_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return MAPI_E_INVALID_PARAMETER;
    case EIO:
      return MAPI_E_DISK_ERROR;
    default:
      return MAPI_E_CALL_FAILED;
  }
}

}  // namespace postern::provider
