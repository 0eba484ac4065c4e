/*
 * Checks a list of attachment paths against a named policy broker, stopping at the first one that
 * does not pass and giving a verdict with a message for the user.
 */
#include "tools/send/PolicyQuestions.h"

#include <optional>

#include "ipc/PolicyPipeClient.h"
#include "text/Utf.h"

namespace {

// A policy broker answers from memory; one that takes longer is not serving.
constexpr DWORD kAnswerTimeoutMs = 5000;

}  // namespace

// The paths are asked about one at a time through a single client. Allowed is returned only when
// the loop ends without a refusal or a lost answer, and message is then left as it was.
PolicyVerdict AskPolicyBroker(const std::string& name, const std::vector<std::string>& paths, std::string& message) {
  const std::u16string wideName = postern::text::Utf8ToUtf16(name).value_or(u"");
  CPolicyPipeClient client(wideName.c_str(), kAnswerTimeoutMs);
  // The probe comes first, so a name nobody serves is reported even when there are no attachments
  // to ask about.
  if (!client.probe()) {
    message = "no policy broker named '" + name + "' answers; start it (postern-policy " + name +
              " DIR...) or correct --policy";
    return PolicyVerdict::NoPolicyBroker;
  }
  for (const std::string& path : paths) {
    const std::optional<std::u16string> converted = postern::text::Utf8ToUtf16(path);
    if (!converted) {
      message = "not a UTF-8 path, which no policy broker can be asked about: " + path;
      return PolicyVerdict::Refused;
    }
    // AttachmentProblem refused the paths too long to be asked about already.
    const std::optional<PolicyRequest> request = PathCheckRequest(*converted);
    if (!request) continue;
    PolicyReply reply{};
    DWORD received = 0;
    const uint32_t outcome = client.sendRequest(*request, reply, &received);
    // A broker that stops answering midway is reported as missing rather than as a refusal,
    // because the path itself was not judged.
    if (outcome != CPolicyPipeClient::kReplyReceived) {
      message = "the policy broker '" + name + "' did not answer about " + path + "; check that it runs, and try again";
      return PolicyVerdict::NoPolicyBroker;
    }
    if (!PolicyReplyAllows(reply, received)) {
      message = "the policy broker '" + name + "' refuses to have it read: " + path;
      return PolicyVerdict::Refused;
    }
  }
  return PolicyVerdict::Allowed;
}
