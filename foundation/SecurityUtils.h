// Security attributes for the broker's serving pipe: owned by the current user
// (the impersonated one when the thread impersonates), open to that user alone,
// and labelled low-integrity where the system has integrity levels, so that a
// sandboxed viewer of the same user can still write to it.
#pragma once

#include "platform/types.h"

namespace QXSecurityUtilsWin {

// Fills `attributes` (length, no inheritance, the descriptor) and returns the
// descriptor, which the caller frees with LocalFree. Throws QXException when
// the user's SID cannot be read or the descriptor cannot be built; the record
// then has only its length and inheritance fields set.
PSECURITY_DESCRIPTOR InitCurrentUserSecurityAttributes(SECURITY_ATTRIBUTES& attributes);

// Frees a LocalAlloc block, if any, when it goes out of scope.
class CLocalFreeGuard {
 public:
  explicit CLocalFreeGuard(HLOCAL memory) : memory(memory) {}
  virtual ~CLocalFreeGuard();
  CLocalFreeGuard(const CLocalFreeGuard&) = delete;
  CLocalFreeGuard& operator=(const CLocalFreeGuard&) = delete;

 private:
  HLOCAL memory;
};

}  // namespace QXSecurityUtilsWin
