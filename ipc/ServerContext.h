// CServerContext: the record every connection shares: the stop flag of the
// request loops, the monitor of the channel set, and the interrupt event that
// ends every blocking pipe operation.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/Monitor.h"
#include "platform/types.h"

struct CServerContext {
  // Creates the manual-reset, unsignalled interrupt event; throws QXException
  // "unable to create interrupt event" when it cannot, so that start-up ends
  // before any pipe is served.
  CServerContext();
  // Closes the event; by then every channel that could wait on it has been joined.
  ~CServerContext();
  CServerContext(const CServerContext&) = delete;
  CServerContext& operator=(const CServerContext&) = delete;

  std::atomic<int32_t> stopFlag{0};
  QXMonitor channelsMonitor;
  HANDLE interruptEvent = nullptr;
};
