// CSendMailConnectionHandler: the concrete dispatcher. Starts a server channel on
// a thread of its own for every accepted instance, reaps channels whose pipe is
// gone, and at destruction stops and joins them all.
#pragma once

#include <memory>
#include <set>

#include "ipc/SendMailConnectionDispatcher.h"

class BrokerPolicyChecker;
class CSendMailServerChannel;

class CSendMailConnectionHandler : public CSendMailConnectionDispatcher {
 public:
  CSendMailConnectionHandler(const char* pipeName, const char* clientProcessIdText, BrokerPolicyChecker* policyChecker,
                             CServerContext* context);
  ~CSendMailConnectionHandler() override;

  void onConnect(HANDLE pipe, CServerContext* context) override;
  // Channels whose client has gone give their instances back.
  void onInstancesExhausted() override { reapFinishedChannels(); }
  // Main thread only; hold channelsMonitor while they walk and join.
  void reapFinishedChannels();
  void stopAllChannels();

  BrokerPolicyChecker* getPolicyChecker() const { return policyChecker; }

 protected:
  // Ordered by the channels' addresses; erasing one deletes the channel.
  std::set<std::unique_ptr<CSendMailServerChannel>> channels;
  BrokerPolicyChecker* policyChecker;
};
