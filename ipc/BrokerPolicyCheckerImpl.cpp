/*
 * Finds a policy broker by probing its named pipe, then settles each path question with one
 * request and one reply. connect has to succeed before isPathAllowed can return true, and the two
 * share the client and the connected flag. Only a received reply that allows the path gives true;
 * every other way out is false.
 */
#include "ipc/BrokerPolicyCheckerImpl.h"

#include <cstdio>
#include <new>
#include <optional>

#include "ipc/PolicyPipeClient.h"
#include "platform/codepage.h"
#include "platform/extensions.h"
#include "platform/handle.h"

namespace {

// One line on standard error for a path refused because the policy broker did
// not answer: the path in UTF-8, control characters shown as '?', so that the
// report stays one line.
void ReportUnanswered(const CPolicyPipeClient& client, const char16_t* path, bool first) {
  char name[256] = {};
  char text[1024] = {};
  // One byte less than the zero-filled buffer is offered, so its last byte stays zero and the loop
  // below stops.
  WideCharToMultiByte(CP_UTF8, 0, client.name().c_str(), -1, name, sizeof name - 1, nullptr, nullptr);
  WideCharToMultiByte(CP_UTF8, 0, path, -1, text, sizeof text - 1, nullptr, nullptr);
  for (char* field : {name, text}) {
    for (char* at = field; *at != 0; ++at) {
      // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
      // turn into '?'.
      if (static_cast<unsigned char>(*at) < 0x20 || *at == 0x7F) *at = '?';
    }
  }
  if (first) {
    std::fprintf(stderr,
                 "postern-broker: the policy broker \"%s\" did not answer within %u ms: %s is not attached, "
                 "and no later path is asked about; check that the policy broker runs and answers\n",
                 name, static_cast<unsigned>(client.answerTimeout()), text);
  } else {
    std::fprintf(stderr, "postern-broker: the policy broker \"%s\" does not answer: %s is not attached\n", name, text);
  }
}

}  // namespace

BrokerPolicyCheckerImpl::BrokerPolicyCheckerImpl(uint32_t probes, DWORD answerTimeoutMs, HANDLE interruptEvent)
    : probes(probes), answerTimeoutMs(answerTimeoutMs), interruptEvent(interruptEvent) {}

BrokerPolicyCheckerImpl::~BrokerPolicyCheckerImpl() = default;

bool BrokerPolicyCheckerImpl::connect(const char16_t* brokerName) {
  if (connected) return true;
  if (brokerName == nullptr || brokerName[0] == 0) return false;
  client.reset(new (std::nothrow) CPolicyPipeClient(brokerName, answerTimeoutMs, interruptEvent));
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
    // Runs after the last failed probe too: by default 2000 waits of 20 ms, about 40 s before
    // giving up.
    Sleep(kProbeIntervalMs);
  }
  // connected is still 0, so checks refuse, and a later connect starts over with a new client.
  client.reset();
  return false;
}

bool BrokerPolicyCheckerImpl::isPathAllowed(const char16_t* path) {
  if (!connected || path == nullptr || path[0] == 0) return false;
  const std::optional<PolicyRequest> request = PathCheckRequest(path);
  if (!request || client == nullptr) return false;
  PolicyReply reply{};
  DWORD received = 0;
  const uint32_t outcome = client->sendRequest(*request, reply, &received);
  // kTimedOut gets the long report, kNotAnswering the short one; other refusals are silent.
  if (outcome == CPolicyPipeClient::kTimedOut || outcome == CPolicyPipeClient::kNotAnswering) {
    ReportUnanswered(*client, path, outcome == CPolicyPipeClient::kTimedOut);
  }
  return outcome == CPolicyPipeClient::kReplyReceived && PolicyReplyAllows(reply, received);
}
