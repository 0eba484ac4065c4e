// CSendMailServerChannel: one connection, served on a thread of its own. Its
// request handling lives with the mail services.
#pragma once

#include "foundation/EncodedString.h"
#include "foundation/Thread.h"
#include "ipc/RequestResponseHandler.h"

class BrokerPolicyChecker;
class CSendMailConnectionHandler;

class CSendMailServerChannel : public CRequestResponseHandler, public QXThread {
 public:
  CSendMailServerChannel(CServerContext* context, const char* name, HANDLE pipe, CSendMailConnectionHandler* owner,
                         BrokerPolicyChecker* policyChecker);
  ~CSendMailServerChannel() override;

  const char* channelName() override;
  // Defined by the mail services (request decoding, MAPI, dispatch).
  void handleRequest(const CMessage& request, CMessage& response) override;
  void run() override;  // serve(), every exception caught

 protected:
  CSendMailConnectionHandler* owner;
  CEncodedString nameText;
  BrokerPolicyChecker* policyChecker;
};
