/*
 * Refuses each message with ENOSYS, leaving the descriptor untouched.
 */
#include "provider/store/MimeWriter.h"

#include <cerrno>

namespace postern::provider {

StoreStatus WriteMime(const ComposedMessage&, int) { return StoreStatus::Failure(ENOSYS, "not yet"); }

}  // namespace postern::provider
