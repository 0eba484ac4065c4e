// CSendMailServerChannel: one connection, served on a thread of its own; it
// binds the connection's request loop to the mail services' request handling.
#pragma once

#include <atomic>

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
  // Needs an owner; the mail services decode, dispatch and answer the request.
  void handleRequest(CMessage& request, CMessage& response) override;
  void run() override;  // serve(), every exception caught
  // Whether run has returned: until then the channel's own thread closes its
  // pipe when the connection ends, so only a finished channel needs reaping.
  bool hasFinished() const { return finished.load(std::memory_order_acquire); }

 protected:
  CSendMailConnectionHandler* owner;
  CEncodedString nameText;
  BrokerPolicyChecker* policyChecker;

 private:
  std::atomic<bool> finished{false};
};
