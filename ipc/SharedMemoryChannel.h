// CSharedMemoryChannel: owns one connected pipe instance and reads and writes
// framed messages on it. Every blocking operation also waits on the context's
// interrupt event.
#pragma once

#include <atomic>

#include "foundation/Monitor.h"
#include "ipc/FrameFormat.h"
#include "ipc/Message.h"
#include "platform/scoped_handle.h"
#include "platform/types.h"

struct CServerContext;

class CSharedMemoryChannel {
 public:
  static constexpr uint32_t kFrameMagic = FrameFormat::kMagic;
  static constexpr uint32_t kFrameVersion = FrameFormat::kVersion;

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
  // The reaper's liveness test: the pipe is open and its client end is still
  // there. Taken under pipeMonitor, so that a close on the channel's thread
  // cannot free the handle while it is being peeked at.
  bool pipeAlive();

 protected:
  // One frame row each; every wait also ends with the interrupt event. readBytes
  // returns the bytes transferred.
  void writeBytes(const void* buffer, uint32_t count);
  uint32_t readBytes(void* buffer, uint32_t count);
  void readFrame(CMessage& message);
  // The manual-reset event of every read and write, made at the first. Reads
  // and writes run on the channel's thread one at a time, and each starts by
  // resetting the event, so one event serves them all.
  HANDLE ioEvent();
  void dropIoEvent();
  void writeBytesOnEvent(const void* buffer, uint32_t count);
  uint32_t readBytesOnEvent(void* buffer, uint32_t count);

  // Not a ScopedHandle: it is read without the monitor (pipeHandle, the I/O on
  // the channel's thread), so it is atomic, and close must flush and
  // disconnect before it closes; the destructor's close covers every way out.
  std::atomic<HANDLE> pipe;
  CServerContext* context;
  QXMonitor pipeMonitor;

 private:
  ScopedHandle ioEventHandle;
};
