// CServerContext: the record every connection shares: the stop flag of the
// request loops, the monitor of the channel set, the interrupt event that ends
// every blocking pipe operation, and the event that tells the accept loop a
// pipe instance was given back.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/Monitor.h"
#include "platform/event.h"
#include "platform/scoped_handle.h"
#include "platform/types.h"

struct CServerContext {
  // Creates the manual-reset, unsignalled interrupt event; throws QXException
  // "unable to create interrupt event" when it cannot, so that start-up ends
  // before any pipe is served. Likewise "unable to create channel event".
  CServerContext();
  // Closes the event; by then every channel that could wait on it has been joined.
  ~CServerContext();
  CServerContext(const CServerContext&) = delete;
  CServerContext& operator=(const CServerContext&) = delete;

  std::atomic<int32_t> stopFlag{0};
  QXMonitor channelsMonitor;
  HANDLE interruptEvent = nullptr;
  // Auto-reset; set by a channel each time it closes its pipe, which frees a
  // pipe instance. The accept loop waits on it while every instance is in use.
  ScopedHandle channelClosedEvent{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
};
