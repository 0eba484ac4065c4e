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

ComposeOutcome Compose(const SendMailRequest& request, CallControl& control) {
  AttachmentPolicy policy(request.attachments);
  if (!policy.start()) return {kPortalFailed, "cannot serve the attachment policy's pipe (out of resources?)"};
  PosternMailClient mail;
  BrokerOptions options;
  options.policyName = policy.name();
  options.spawned = [&control](pid_t pid) { control.brokerSpawned(pid); };
  if (DWORD failure = mail.start(options))
    return {kPortalFailed, "cannot start the broker: " + BrokerStartFailure(failure)};
  if (control.isCancelled()) return {kPortalCancelled, {}};
  control.sendingMail();
  MailResult result = mail.sendMail(request);
  mail.stop();
  policy.stop();
  // A broker whose questions found no one to answer them left the files out.
  if (policy.failed() && !request.attachments.empty())
    return {kPortalFailed, "the attachment policy stopped answering; the mail may lack its attachments"};
  if (PosternMailClient::sendMailComposed(result)) return {kPortalComposed, {}};
  if (result.failure == 0 && result.errorName() == "MAPI_E_USER_CANCEL") return {kPortalCancelled, {}};
  std::string failure = "SendMail failed: " + result.describe();
  if (result.failure == 0 && result.error >= 0) failure += ", error " + result.errorText;
  return {kPortalFailed, failure};
}
