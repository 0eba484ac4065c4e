// The fixed-size messages exchanged with a policy broker over its pipe. All
// numbers are 32-bit little-endian, the host order of every platform we build for.
#pragma once

#include <bit>
#include <cstdint>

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
