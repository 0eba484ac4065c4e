#include "mail/RequestHandling.h"

#include <memory>
#include <utility>

#include "foundation/Exceptions.h"
#include "ipc/Message.h"
#include "ipc/QueryString.h"
#include "mail/MapiObject.h"
#include "mail/RequestDispatch.h"
#include "platform/process.h"

void FillResponse(const CQueryString& reply, uint32_t id, CMessage& response) {
  // The UTF-8 text of serialize, written straight into the buffer the message
  // takes over: beside the reply, a large response is held once.
  const uint64_t size = reply.serializedSize();
  CheckResponseSize(size);
  std::unique_ptr<char[]> bytes(new char[size]);
  reply.serializeUtf8(reinterpret_cast<unsigned char*>(bytes.get()));
  response.adoptContent(id, GetCurrentProcessId(), std::move(bytes), static_cast<uint32_t>(size));
}

void HandleRequestMessage(CMessage& request, CMessage& response, BrokerPolicyChecker* policyChecker) {
  // The payload's terminating zero, added by readMessage, is part of dataLength.
  // The query takes the payload over and parses it where it lies; a value that
  // is most of it keeps its bytes, and the parsed parameters become the
  // context's own: the request is held once.
  const uint32_t length = request.dataLength;
  CQueryString query;
  query.parseTaken(request.takePayload(), length);
  CEncodedString name(query.name);

  auto binding = std::make_unique<CMapiObject>();
  binding->load(policyChecker);
  CMapiRequestContext context = binding->openRequest(std::move(query.params));

  CQueryString reply;
  reply.name = CEncodedString("SendMailResponse");
  if (context.status >= 0) dispatchRequest(context, name, reply.params);

  CEncodedString errorKey("error");
  if (reply.params.find(errorKey) == reply.params.end()) {
    CEncodedString text;
    text.format(CEncodedString("%ld"), context.status);
    reply.params[errorKey] = text;
  }

  FillResponse(reply, request.id, response);

  // MAPI is uninitialised and its library released before the response is sent.
  binding->unload();
}
