// The MAPI result of a store operation: S_OK, or the code of what failed
// (out of disk, no access, a message that cannot be written), its text said on
// standard error, since MAPI's callers see only the code.
#pragma once

#include "mapi/Types.h"
#include "provider/base/StoreStatus.h"

namespace postern::provider {

HRESULT StoreResult(const StoreStatus& status);

}  // namespace postern::provider
