#include "broker/SendMailServerChannel.h"

#include "foundation/Exceptions.h"
#include "mail/RequestHandling.h"

CSendMailServerChannel::CSendMailServerChannel(CServerContext* context, const char* name, HANDLE pipe,
                                               CSendMailConnectionHandler* owner, BrokerPolicyChecker* policyChecker)
    : CRequestResponseHandler(context, name, pipe),
      QXThread(),
      owner(owner),
      nameText(CEncodedString::utf8FromText(name)),
      policyChecker(policyChecker) {}

CSendMailServerChannel::~CSendMailServerChannel() = default;

const char* CSendMailServerChannel::channelName() { return nameText.asUtf8(); }

void CSendMailServerChannel::run() {
  // The thread ends normally whatever ends the connection; other connections go on.
  try {
    serve();
  } catch (...) {
  }
  // Set last, on both the normal and the exception path; the release store pairs with the acquire
  // load in hasFinished(), so a thread that reads true also sees what serve() wrote.
  finished.store(true, std::memory_order_release);
}

void CSendMailServerChannel::handleRequest(CMessage& request, CMessage& response) {
  if (owner == nullptr) throw QXException("Global MAPI Object not created");
  HandleRequestMessage(request, response, policyChecker);
}
