#include "ipc/SharedMemoryChannel.h"

#include <memory>
#include <new>
#include <utility>

#include "foundation/Exceptions.h"
#include "ipc/FrameFormat.h"
#include "ipc/ServerContext.h"
#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "platform/scoped_handle.h"

namespace {

// A write that failed, at once or on completion: the peer's end is the end of
// the connection, anything else a failed write.
[[noreturn]] void ThrowWriteFailure(DWORD error) {
  if (error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED) throw CInterruptedExeception();
  throw CMessageException("Connection Closed");
}

}  // namespace

// The name is for subclasses, which report it as channelName.
CSharedMemoryChannel::CSharedMemoryChannel(CServerContext* context, const char*, HANDLE pipe)
    : pipe(pipe), context(context) {}

CSharedMemoryChannel::~CSharedMemoryChannel() { close(); }

// Failing to create the event is a connection failure.
HANDLE CSharedMemoryChannel::ioEvent() {
  if (!ioEventHandle) {
    ioEventHandle.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!ioEventHandle) throw CMessageException("Failed to create connection");
  }
  return ioEventHandle.get();
}

// A failed read or write ends the channel's work. Its event goes with it: an
// operation left pending is parked on the event and dropped with it, so that
// nothing completes it later into a buffer that is gone, and a channel that
// has ended holds no descriptor of its own until it is reaped.
void CSharedMemoryChannel::dropIoEvent() { ioEventHandle.reset(); }

void CSharedMemoryChannel::writeBytes(const void* buffer, uint32_t count) {
  try {
    writeBytesOnEvent(buffer, count);
  } catch (...) {
    dropIoEvent();
    throw;
  }
}

uint32_t CSharedMemoryChannel::readBytes(void* buffer, uint32_t count) {
  try {
    return readBytesOnEvent(buffer, count);
  } catch (...) {
    dropIoEvent();
    throw;
  }
}

void CSharedMemoryChannel::writeBytesOnEvent(const void* buffer, uint32_t count) {
  HANDLE handle = pipe.load();
  if (handle == INVALID_HANDLE_VALUE) throw CInterruptedExeception();
  OVERLAPPED overlapped{};
  overlapped.hEvent = ioEvent();
  const HANDLE waitSet[2] = {overlapped.hEvent, context->interruptEvent};
  DWORD written = 0;
  if (WriteFile(handle, buffer, count, &written, &overlapped)) return;
  DWORD error = GetLastError();
  if (error != ERROR_IO_PENDING) ThrowWriteFailure(error);
  switch (WaitForMultipleObjects(2, waitSet, FALSE, INFINITE)) {
    case WAIT_OBJECT_0:
      // A write that pended may still fail, for one when the peer leaves
      // while its queue is full.
      if (GetOverlappedResult(handle, &overlapped, &written, TRUE)) return;
      ThrowWriteFailure(GetLastError());
    case WAIT_OBJECT_0 + 1:
      throw CInterruptedExeception();
    default:
      // The wait itself failed: the write's fate is unknown.
      throw CMessageException("unexpected error");
  }
}

uint32_t CSharedMemoryChannel::readBytesOnEvent(void* buffer, uint32_t count) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = ioEvent();
  const HANDLE waitSet[2] = {overlapped.hEvent, context->interruptEvent};
  // No test for a closed pipe here: ReadFile fails on INVALID_HANDLE_VALUE.
  HANDLE handle = pipe.load();
  DWORD read = 0;
  if (ReadFile(handle, buffer, count, &read, &overlapped)) return read;
  DWORD error = GetLastError();
  if (error != ERROR_IO_PENDING) {
    if (error == ERROR_BROKEN_PIPE) throw CInterruptedExeception();
    throw CMessageException("Read Error");
  }
  switch (WaitForMultipleObjects(2, waitSet, FALSE, INFINITE)) {
    case WAIT_OBJECT_0:
      break;
    case WAIT_OBJECT_0 + 1:
      throw CInterruptedExeception();
    default:
      throw CMessageException("unexpected error");
  }
  if (GetOverlappedResult(handle, &overlapped, &read, TRUE)) return read;
  if (GetLastError() == ERROR_BROKEN_PIPE) throw CInterruptedExeception();
  throw CMessageException("unexpected error");
}

void CSharedMemoryChannel::writeMessage(CMessage& message) {
  const uint32_t words[5] = {kFrameMagic, kFrameVersion, message.senderProcessId, message.id, message.dataLength};
  for (uint32_t word : words) {
    unsigned char bytes[4];
    FrameFormat::PutWord(bytes, word);
    writeBytes(bytes, sizeof bytes);
  }
  // Made even for an empty payload: the peer expects six messages.
  writeBytes(message.payload, message.dataLength);
}

void CSharedMemoryChannel::readFrame(CMessage& message) {
  uint32_t words[5];
  for (uint32_t& word : words) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    readBytes(bytes, sizeof bytes);
    word = FrameFormat::GetWord(bytes);
  }
  const uint32_t magic = words[0];
  const uint32_t version = words[1];
  const uint32_t senderProcessId = words[2];
  const uint32_t id = words[3];
  const uint32_t length = words[4];
  if (magic != kFrameMagic) throw CMessageException("Invalid Message Header");
  if (version != kFrameVersion) throw CMessageException("Invalid Message Version");
  if (length == 0 || length >= 0x7FFFFFFFu) return;

  std::unique_ptr<char[]> buffer(new (std::nothrow) char[length + 1]);
  if (buffer == nullptr) throw QXException("unable to allocate memory");
  // A payload message shorter than announced would leave bytes of no origin in
  // the message; the frame is refused instead.
  if (readBytes(buffer.get(), length) != length) throw CMessageException("Read Error");
  buffer[length] = 0;
  // The message takes the buffer the payload was read into: a large request
  // is held once.
  message.adoptContent(id, senderProcessId, std::move(buffer), length + 1);
}

void CSharedMemoryChannel::readMessage(CMessage& message) { readFrame(message); }

// This platform has no window messages, so the pumping stage has nothing to
// dispatch; the read waits without time-out like readMessage and never returns
// while its I/O is still pending.
void CSharedMemoryChannel::readMessagePumping(CMessage& message) { readFrame(message); }

void CSharedMemoryChannel::close() {
  if (pipe.load() == INVALID_HANDLE_VALUE) return;
  CMonitorLock lock(pipeMonitor);
  HANDLE handle = pipe.load();
  if (handle == INVALID_HANDLE_VALUE) return;
  FlushFileBuffers(handle);
  DisconnectNamedPipe(handle);
  CloseHandle(handle);
  pipe.store(INVALID_HANDLE_VALUE);
  // The instance is free again: an accept loop waiting for one may go on.
  SetEvent(context->channelClosedEvent.get());
}

bool CSharedMemoryChannel::pipeAlive() {
  CMonitorLock lock(pipeMonitor);
  HANDLE handle = pipe.load();
  return handle != INVALID_HANDLE_VALUE && PeekNamedPipe(handle, nullptr, 0, nullptr, nullptr, nullptr);
}
