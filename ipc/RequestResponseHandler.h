// CRequestResponseHandler: the channel's request loop: read a request, answer it
// with exactly one response, repeat.
#pragma once

#include "ipc/SharedMemoryChannel.h"

class CRequestResponseHandler : public CSharedMemoryChannel {
 public:
  using CSharedMemoryChannel::CSharedMemoryChannel;

  // May take the request's payload over (CMessage::takePayload).
  virtual void handleRequest(CMessage& request, CMessage& response) = 0;
  // Returns when the connection is finished; see the loop for what it catches.
  void serve();
};
