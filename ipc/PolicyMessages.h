// The policy protocol: the pipe a policy broker serves and the fixed-size
// messages exchanged over it, one question and its answer per connection. All
// numbers are 32-bit little-endian, the host order of every platform we build for.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

static_assert(std::endian::native == std::endian::little, "the policy messages are little-endian");

struct PolicyRequest {
  static constexpr uint32_t kPathCheck = 6;
  static constexpr uint32_t kLargestPayload = 1024;

  uint32_t type;
  uint32_t firstHeaderWord;
  uint32_t secondHeaderWord;
  uint32_t payloadLength;  // at most kLargestPayload
  unsigned char payload[kLargestPayload];
};
static_assert(sizeof(PolicyRequest) == 1040);

struct PolicyReply {
  uint32_t type;   // echo of the request's type
  int32_t result;  // kPolicyAllowed; anything else, negative failures included: refused
  uint32_t thirdHeaderWord;
  unsigned char payload[1024];
};
static_assert(sizeof(PolicyReply) == 1036);

// The results of a judged path: only kPolicyAllowed lets the path be read.
constexpr int32_t kPolicyAllowed = 0;
constexpr int32_t kPolicyRefused = 1;

// Results a policy broker reports for requests it could not judge.
constexpr int32_t kPolicyNoHandler = -1;
constexpr int32_t kPolicyShortRequest = -2;
constexpr int32_t kPolicyHandlerFailed = -3;
constexpr int32_t kPolicyBadRequest = -5;
constexpr int32_t kPolicyCallerRefused = -6;

// The path of a path check is a zero-filled buffer of this many UTF-16 units
// (MAX_PATH), its terminator included; a longer path cannot be asked about.
constexpr size_t kPolicyPathUnits = 260;

// The pipe that the policy broker `brokerName` serves: "\\.\pipe\XIPC_SRV\"
// followed by the name.
std::u16string PolicyPipePath(std::u16string_view brokerName);
// The same for a name in UTF-8; a name that is not UTF-8 has no pipe: the
// empty path, which nothing opens or serves.
std::u16string PolicyPipePathOfUtf8(std::string_view brokerName);

// The question whether `path` may be read; none when it does not fit in
// kPolicyPathUnits units with its terminator.
std::optional<PolicyRequest> PathCheckRequest(std::u16string_view path);

// The path of a path check as a policy broker reads it: UTF-16 units up to the
// first zero, within the announced `length` bytes of its payload.
std::u16string PolicyRequestPath(const unsigned char* payload, uint32_t length);

// Whether a reply of `received` bytes allows the path. Bytes that did not come
// would read as zero, which allows: a reply too short to hold its result refuses.
bool PolicyReplyAllows(const PolicyReply& reply, uint32_t received);
