#include "tools/send/PolicyQuestions.h"

#include <cstddef>
#include <cstring>
#include <optional>

#include "client/AttachmentCheck.h"
#include "ipc/PolicyPipeClient.h"
#include "text/Utf.h"

namespace {

// A policy broker answers from memory; one that takes longer is not serving.
constexpr DWORD kAnswerTimeoutMs = 5000;

}  // namespace

PolicyVerdict AskPolicyBroker(const std::string& name, const std::vector<std::string>& paths, std::string& message) {
  const std::u16string wideName = postern::text::Utf8ToUtf16(name).value_or(u"");
  CPolicyPipeClient client(wideName.c_str(), kAnswerTimeoutMs);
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
    const std::u16string& wide = *converted;
    // AttachmentProblem refused longer paths already. The question is the
    // broker's: a zero-filled buffer of kPolicyPathUnits units.
    if (wide.size() >= kPolicyPathUnits) continue;
    PolicyRequest request{};
    request.type = PolicyRequest::kPathCheck;
    request.firstHeaderWord = 1;
    request.secondHeaderWord = 1;
    request.payloadLength = kPolicyPathUnits * sizeof(char16_t);
    std::memcpy(request.payload, wide.data(), wide.size() * sizeof(char16_t));
    PolicyReply reply{};
    DWORD received = 0;
    const uint32_t outcome = client.sendRequest(request, reply, &received);
    if (outcome != CPolicyPipeClient::kReplyReceived) {
      message = "the policy broker '" + name + "' did not answer about " + path + "; check that it runs, and try again";
      return PolicyVerdict::NoPolicyBroker;
    }
    // A reply too short to hold its result word refuses, as the broker takes it.
    if (received < offsetof(PolicyReply, result) + sizeof reply.result || reply.result != kPolicyAllowed) {
      message = "the policy broker '" + name + "' refuses to have it read: " + path;
      return PolicyVerdict::Refused;
    }
  }
  return PolicyVerdict::Allowed;
}
