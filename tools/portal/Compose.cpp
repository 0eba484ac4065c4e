/*
 * Runs one compose from start to end: the attachment policy's pipe first, then the broker that is
 * told its name, then the mail itself, and turns the result into a portal response. The policy is
 * declared before the mail client and so is destroyed after it, and its destructor stops the
 * pipe's thread on every return path.
 */
#include "tools/portal/Compose.h"

#include "tools/portal/AttachmentPolicy.h"

namespace {

std::string BrokerStartFailure(DWORD failure) {
  switch (failure) {
    case PosternMailError::kNoBroker:
      return "postern-broker not found";
    case PosternMailError::kTimeout:
      return "its pipe did not appear in time";
    case PosternMailError::kBrokerEnded:
      return "it ended before serving";
    default:
      return "it could not be started (error " + std::to_string(failure) + ")";
  }
}

}  // namespace

ComposeOutcome Compose(const SendMailRequest& request, const std::atomic<bool>& cancelled) {
  AttachmentPolicy policy(request.attachments);
  if (!policy.start()) return {kPortalFailed, "cannot serve the attachment policy's pipe"};
  PosternMailClient mail;
  BrokerOptions options;
  options.policyName = policy.name();
  if (DWORD failure = mail.start(options))
    return {kPortalFailed, "cannot start the broker: " + BrokerStartFailure(failure)};
  if (cancelled) return {kPortalCancelled, {}};
  MailResult result = mail.sendMail(request);
  mail.stop();
  if (PosternMailClient::sendMailComposed(result)) return {kPortalComposed, {}};
  // A failure of 0 together with this error name is the user's own cancel, which is reported as
  // cancelled and without a failure text.
  if (result.failure == 0 && result.errorName() == "MAPI_E_USER_CANCEL") return {kPortalCancelled, {}};
  std::string failure = "SendMail failed: " + result.describe();
  if (result.failure == 0 && result.error >= 0) failure += ", error " + result.errorText;
  return {kPortalFailed, failure};
}
