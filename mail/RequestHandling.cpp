#include "mail/RequestHandling.h"

#include <memory>

#include "foundation/Exceptions.h"
#include "ipc/Message.h"
#include "ipc/QueryString.h"
#include "mail/MapiObject.h"
#include "mail/RequestDispatch.h"

void HandleRequestMessage(const CMessage& request, CMessage& response, BrokerPolicyChecker* policyChecker) {
  // The payload's terminating zero, added by readMessage, is part of dataLength.
  CEncodedString payload(reinterpret_cast<const char*>(request.payload),
                         request.payload != nullptr ? static_cast<int32_t>(request.dataLength) : 0);
  CQueryString query;
  query.parse(payload);
  CEncodedString name(query.name);

  auto binding = std::make_unique<CMapiObject>();
  binding->load(policyChecker);
  CMapiRequestContext context = binding->openRequest(query.params);

  CQueryString reply;
  reply.name = CEncodedString("SendMailResponse");
  if (context.status >= 0) dispatchRequest(context, name, reply.params);

  CEncodedString errorKey("error");
  if (reply.params.find(errorKey) == reply.params.end()) {
    CEncodedString text;
    text.format(CEncodedString("%ld"), context.status);
    reply.params[errorKey] = text;
  }

  CEncodedString serialized = CEncodedString::utf8Copy(reply.serialize());
  const char* bytes = serialized.asUtf8();
  CheckResponseSize(serialized.length());
  response.setReply(request.id, reinterpret_cast<const unsigned char*>(bytes), serialized.length());

  // MAPI is uninitialised and its library released before the response is sent.
  binding->unload();
}
