#include "ipc/BrokerPolicyCheckerImpl.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "ipc/PolicyPipeClient.h"
#include "platform/crt.h"
#include "platform/extensions.h"
#include "platform/handle.h"

BrokerPolicyCheckerImpl::BrokerPolicyCheckerImpl(uint32_t probes) : probes(probes) {}

BrokerPolicyCheckerImpl::~BrokerPolicyCheckerImpl() = default;

bool BrokerPolicyCheckerImpl::connect(const char16_t* brokerName) {
  if (connected) return true;
  if (brokerName == nullptr || brokerName[0] == 0) return false;
  client.reset(new (std::nothrow) CPolicyPipeClient(brokerName));
  if (client == nullptr) {
    // Counts as connected; every check then refuses for want of a client.
    connected = 1;
    return true;
  }
  for (uint32_t attempt = 0; attempt < probes; ++attempt) {
    if (client->probe()) {
      connected = 1;
      return true;
    }
    Sleep(kProbeIntervalMs);
  }
  client.reset();
  return false;
}

bool BrokerPolicyCheckerImpl::isPathAllowed(const char16_t* path) {
  if (!connected || path == nullptr || path[0] == 0) return false;
  // Measured first: a refused wcscpy_s would call the runtime's invalid-parameter
  // handler, which by default ends the process.
  if (wcslen16(path) >= kPathUnits) return false;
  char16_t buffer[kPathUnits] = {};
  if (wcscpy_s(buffer, kPathUnits, path) != 0) return false;
  if (client == nullptr) return false;

  PolicyRequest request{};
  request.type = PolicyRequest::kPathCheck;
  request.firstHeaderWord = 1;
  request.secondHeaderWord = 1;
  request.payloadLength = sizeof buffer;
  std::memcpy(request.payload, buffer, sizeof buffer);
  PolicyReply reply{};
  DWORD received = 0;
  if (client->sendRequest(request, reply, &received) != CPolicyPipeClient::kReplyReceived) return false;
  // Bytes that did not come read as zero, which would grant access: a reply too
  // short to hold the result word refuses.
  constexpr DWORD kResultEnd = offsetof(PolicyReply, result) + sizeof reply.result;
  if (received < kResultEnd) return false;
  return reply.result == kPolicyAllowed;
}
