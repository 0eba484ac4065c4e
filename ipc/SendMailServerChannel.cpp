/*
 * The base class takes the pipe and context; run, the thread's body, stays in serve until that
 * returns or throws.
 */
#include "ipc/SendMailServerChannel.h"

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
    // An exception escaping a thread's entry function can end the whole process, so whatever serve
    // lets through stops here.
    serve();
  } catch (...) {
  }
}
