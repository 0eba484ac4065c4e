// Placeholder until request handling is built: every request is answered
// "Not Supported" with its identifier.
#include <cstring>

#include "ipc/Message.h"
#include "ipc/SendMailServerChannel.h"

void CSendMailServerChannel::handleRequest(const CMessage& request, CMessage& response) {
  static const char kText[] = "SendMailResponse?error=Not%20Supported";
  response.setReply(request.id, reinterpret_cast<const unsigned char*>(kText), std::strlen(kText));
}
