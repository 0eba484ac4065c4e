// Request handling: one request message in, one response message out, with
// MAPI brought up and torn down for this request alone. The broker's server
// channel calls it for every request of its connection.
#pragma once

#include <cstdint>

class BrokerPolicyChecker;
class CMessage;
class CQueryString;

// Fills response with the "SendMailResponse" to request; policyChecker (may be
// null) is handed to the request's MAPI binding; the request's payload is taken
// over. Throws QXException "Size
// overflow exception" for a response too large to send, and whatever the
// handlers throw; the response is then not filled.
void HandleRequestMessage(CMessage& request, CMessage& response, BrokerPolicyChecker* policyChecker);

// Fills response as setReply does with the UTF-8 text of reply serialised.
// Throws QXException "Size overflow exception", before anything is made, for a
// text too large to send.
void FillResponse(const CQueryString& reply, uint32_t id, CMessage& response);
