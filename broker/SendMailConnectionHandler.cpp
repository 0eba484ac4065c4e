#include "broker/SendMailConnectionHandler.h"

#include <cstdio>
#include <utility>

#include "broker/SendMailServerChannel.h"
#include "foundation/Monitor.h"
#include "ipc/ServerContext.h"
#include "platform/error.h"

CSendMailConnectionHandler::CSendMailConnectionHandler(const char* pipeName, const char* clientProcessIdText,
                                                       BrokerPolicyChecker* policyChecker, CServerContext* context)
    : CSendMailConnectionDispatcher(pipeName, clientProcessIdText, context), policyChecker(policyChecker) {}

CSendMailConnectionHandler::~CSendMailConnectionHandler() { stopAllChannels(); }

void CSendMailConnectionHandler::onConnect(HANDLE connectedPipe, CServerContext* connectionContext) {
  reapFinishedChannels();
  CEncodedString name = CEncodedString::utf8Copy(pipePath);
  auto channel =
      std::make_unique<CSendMailServerChannel>(connectionContext, name.asUtf8(), connectedPipe, this, policyChecker);
  CSendMailServerChannel* started = channel.get();
  const auto entry = channels.insert(std::move(channel)).first;
  started->start();
  if (started->started()) return;
  // Without a thread nothing would ever serve or close the connection, and its
  // client would wait for an answer for good: it is closed at once, and said.
  std::fprintf(stderr, "postern-broker: no thread could be started for a connection (error %lu); it is closed\n",
               static_cast<unsigned long>(GetLastError()));
  CMonitorLock lock(context->channelsMonitor);
  channels.erase(entry);
}

void CSendMailConnectionHandler::reapFinishedChannels() {
  CMonitorLock lock(context->channelsMonitor);
  for (auto next = channels.begin(); next != channels.end();) {
    CSendMailServerChannel* channel = next->get();
    // A channel still serving is left alone without touching its pipe: one
    // admission then costs no lock or probe per live channel. A finished one
    // goes once its pipe is closed or its client has gone. The liveness test
    // takes the channel's pipeMonitor (channelsMonitor comes first in the lock
    // order), so a pipe closing right now is seen either live, and found at a
    // later reaping, or closed.
    if (!channel->hasFinished() || channel->pipeAlive()) {
      ++next;
      continue;
    }
    channel->requestStop();
    // A channel whose thread cannot be joined stays in the set: it is still running.
    channel->join();
    next = channels.erase(next);
  }
}

void CSendMailConnectionHandler::stopAllChannels() {
  CMonitorLock lock(context->channelsMonitor);
  while (!channels.empty()) {
    CSendMailServerChannel* channel = channels.begin()->get();
    channel->requestStop();
    channel->join();
    channels.erase(channels.begin());
  }
}
