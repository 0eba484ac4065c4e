#include "broker/SendMailConnectionHandler.h"

#include "broker/SendMailServerChannel.h"
#include "foundation/Monitor.h"
#include "ipc/ServerContext.h"

CSendMailConnectionHandler::CSendMailConnectionHandler(const char* pipeName, const char* clientProcessIdText,
                                                       BrokerPolicyChecker* policyChecker, CServerContext* context)
    : CSendMailConnectionDispatcher(pipeName, clientProcessIdText, context), policyChecker(policyChecker) {}

CSendMailConnectionHandler::~CSendMailConnectionHandler() { stopAllChannels(); }

void CSendMailConnectionHandler::onConnect(HANDLE connectedPipe, CServerContext* connectionContext) {
  reapFinishedChannels();
  CEncodedString name = CEncodedString::utf8Copy(pipePath);
  auto* channel = new CSendMailServerChannel(connectionContext, name.asUtf8(), connectedPipe, this, policyChecker);
  channels.insert(channel);
  channel->start();
}

void CSendMailConnectionHandler::reapFinishedChannels() {
  CMonitorLock lock(context->channelsMonitor);
  const std::set<CSendMailServerChannel*> snapshot = channels;
  for (CSendMailServerChannel* channel : snapshot) {
    // The liveness test takes the channel's pipeMonitor (channelsMonitor comes
    // first in the lock order), so a channel closing its pipe right now is seen
    // either live, and found at a later reaping, or closed.
    if (channel->pipeAlive()) continue;
    channel->requestStop();
    channel->join();
    channels.erase(channel);
    delete channel;
  }
}

void CSendMailConnectionHandler::stopAllChannels() {
  CMonitorLock lock(context->channelsMonitor);
  while (!channels.empty()) {
    CSendMailServerChannel* channel = *channels.begin();
    channel->requestStop();
    channel->join();
    delete channel;
    channels.erase(channels.begin());
  }
}
