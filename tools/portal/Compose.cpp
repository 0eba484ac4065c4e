/*
 * Runs one mail from start to outcome on the calling thread. The policy pipe is served first,
 * because the broker is started with its name; then one request is sent, and both are stopped
 * before the result is judged. The status lines and attachment sizes gathered afterwards serve to
 * tell a cancel from a failure and to word that failure.
 */
#include "tools/portal/Compose.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "client/FailureWords.h"
#include "client/TemporaryStatusFile.h"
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

// `policy` is declared before `mail`, so on an early return the client is destroyed while the
// policy pipe is still served.
ComposeOutcome Compose(const SendMailRequest& request, CallControl& control) {
  AttachmentPolicy policy(request.attachments);
  if (!policy.start()) return {kPortalFailed, "cannot serve the attachment policy's pipe (out of resources?)"};
  PosternMailClient mail;
  BrokerOptions options;
  options.policyName = policy.name();
  options.spawned = [&control](pid_t pid) { control.brokerSpawned(pid); };
  // The provider's lines say what the broker's answer leaves out.
  TemporaryStatusFile status;
  options.statusFile = status.path();
  if (DWORD failure = mail.start(options))
    return {kPortalFailed, "cannot start the broker: " + BrokerStartFailure(failure)};
  // A cancel that arrives after this check no longer keeps the mail from being sent.
  if (control.isCancelled()) return {kPortalCancelled, {}};
  control.sendingMail();
  MailResult result = mail.sendMail(request);
  mail.stop();
  // Joins the server thread, so the flag that failed() reads next is final.
  policy.stop();
  // A broker whose questions found no one to answer them left the files out.
  if (policy.failed() && !request.attachments.empty())
    return {kPortalFailed, "the attachment policy stopped answering; the mail may lack its attachments"};
  FailureFacts facts;
  facts.status = status.path().empty() ? std::vector<StatusLine>{} : ReadStatusLines(status.path());
  // A file that is gone by now adds no bytes; the error-code overload keeps it from throwing.
  for (const std::string& path : request.attachments) {
    std::error_code ignored;
    const uintmax_t size = std::filesystem::file_size(path, ignored);
    if (!ignored) facts.attachmentBytes += size;
  }
  if (PosternMailClient::sendMailComposed(result)) {
    for (const StatusLine& line : facts.status) {
      if (line.kind == "draft") {
        std::fprintf(stderr,
                     "postern-portal: saved as a draft: %s; no compose program is set (the profile's compose)\n",
                     line.text.c_str());
      }
    }
    return {kPortalComposed, {}};
  }
  // Only the person's own cancel is a cancel; a dialog that could not be
  // shown is a failure the caller should hear of.
  const bool notShown = std::any_of(facts.status.begin(), facts.status.end(),
                                    [](const StatusLine& line) { return line.kind == "dialog"; });
  // A "dialog" status line turns even MAPI_E_USER_CANCEL into kPortalFailed.
  if (result.failure == 0 && result.errorName() == "MAPI_E_USER_CANCEL" && !notShown) return {kPortalCancelled, {}};
  return {kPortalFailed, DescribeFailure("SendMail", result, facts)};
}
