// CSharedMemoryChannel: owns one connected pipe instance and reads and writes
// framed messages on it. Every blocking operation also waits on the context's
// interrupt event.
#pragma once

#include <atomic>

#include "foundation/EncodedString.h"
#include "foundation/Monitor.h"
#include "ipc/Message.h"
#include "platform/types.h"

struct CServerContext;

class CSharedMemoryChannel {
 public:
  static constexpr uint32_t kFrameMagic = 0xFFFE00FFu;
  static constexpr uint32_t kFrameVersion = 0x00010000u;

  // Takes over `pipe`.
  CSharedMemoryChannel(CServerContext* context, const char* name, HANDLE pipe);
  virtual ~CSharedMemoryChannel();
  CSharedMemoryChannel(const CSharedMemoryChannel&) = delete;
  CSharedMemoryChannel& operator=(const CSharedMemoryChannel&) = delete;

  // Complete or throw CInterruptedExeception, CMessageException or QXException.
  virtual void writeMessage(CMessage& message);
  virtual void readMessagePumping(CMessage& message);
  virtual void readMessage(CMessage& message);
  virtual const char* channelName() = 0;

  // Flushes, disconnects and closes the pipe once; safe to call again.
  void close();
  // Read without the monitor by the reaper, hence atomic.
  HANDLE pipeHandle() const { return pipe.load(); }

 protected:
  std::atomic<HANDLE> pipe;
  CServerContext* context;
  CEncodedString pipePath;
  QXMonitor pipeMonitor;
};
