#include "provider/store/Outbox.h"

#include <cerrno>

namespace postern::provider {

StoreStatus SubmitMessage(const MaildirStore&, const ComposedMessage&, const SubmitOptions&, SubmitOutcome&) {
  return StoreStatus::Failure(ENOSYS, "not yet");
}
size_t RetryOutbox(const MaildirStore&, const SubmitOptions&) { return 0; }

}  // namespace postern::provider
