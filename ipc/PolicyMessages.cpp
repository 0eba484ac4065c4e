/*
 * On the asking side, builds the pipe path and the path-check request; on the answering side,
 * reads the path back out of the payload; and finally turns a reply into a yes or no.
 */
#include "ipc/PolicyMessages.h"

#include <cstring>

#include "text/Utf.h"

std::u16string PolicyPipePath(std::u16string_view brokerName) {
  return u"\\\\.\\pipe\\XIPC_SRV\\" + std::u16string(brokerName);
}

std::u16string PolicyPipePathOfUtf8(std::string_view brokerName) {
  const std::optional<std::u16string> wide = postern::text::Utf8ToUtf16(brokerName);
  return wide ? PolicyPipePath(*wide) : std::u16string();
}

std::optional<PolicyRequest> PathCheckRequest(std::u16string_view path) {
  // A path of 259 units fits and one of 260 does not: the zero-filled payload must keep one unit
  // as the terminator.
  if (path.size() >= kPolicyPathUnits) return std::nullopt;
  PolicyRequest request{};
  request.type = PolicyRequest::kPathCheck;
  request.firstHeaderWord = 1;
  request.secondHeaderWord = 1;
  request.payloadLength = kPolicyPathUnits * sizeof(char16_t);
  std::memcpy(request.payload, path.data(), path.size() * sizeof(char16_t));
  return request;
}

std::u16string PolicyRequestPath(const unsigned char* payload, uint32_t length) {
  std::u16string path;
  // An odd last byte is ignored, so a length of 5 yields two units at most. The caller must keep
  // `length` within the buffer.
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    char16_t unit = static_cast<char16_t>(payload[i] | payload[i + 1] << 8);
    if (unit == 0) break;
    path.push_back(unit);
  }
  return path;
}

bool PolicyReplyAllows(const PolicyReply& reply, uint32_t received) {
  // The result ends at byte 8, so 7 bytes received refuse whatever the field holds.
  return received >= offsetof(PolicyReply, result) + sizeof reply.result && reply.result == kPolicyAllowed;
}
