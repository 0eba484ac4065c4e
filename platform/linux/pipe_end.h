// One end of a pipe connection: a connected AF_UNIX SOCK_SEQPACKET socket on
// which every write is one packet and every read takes one packet.
//
// A packet longer than the reader's buffer is taken whole; the reader gets
// its first bytes (ERROR_MORE_DATA in message read mode) and the rest stays
// here for the next read. A zero-length packet and the peer's end of stream
// both make recv return 0, so every socket has SO_PASSCRED set: a received
// packet, even an empty one, comes with a credentials message, and the end of
// stream comes with none.
#pragma once

#include <mutex>
#include <vector>

#include "platform/linux/io_target.h"
#include "platform/linux/scoped_fd.h"

namespace postern::platform {

class PipeEnd : public IoTarget {
 public:
  enum class State { Listening, Connected, Disconnected, Closed };

  PipeEnd(bool canRead, bool canWrite, bool messageRead)
      : canRead(canRead), canWrite(canWrite), messageRead(messageRead) {}

  DWORD fileType() const override;
  IoOutcome attempt(IoKind kind, void* buffer, DWORD count, bool initial) override;
  void onHandleClosed() override;

  void setMessageRead(bool message);
  // PeekNamedPipe: fails once the peer has closed its end.
  BOOL peek(void* buffer, DWORD size, LPDWORD read, LPDWORD available, LPDWORD leftInMessage);
  DWORD peerProcessId();

  // Socket options every connected pipe socket gets. False, with errno, when
  // one cannot be set: without SO_PASSCRED an empty packet would read as the
  // end of stream, so such a socket is never used.
  static bool PrepareSocket(int fd);

 protected:
  virtual IoOutcome connectLocked(bool initial);
  virtual void closedLocked() {}
  DWORD notConnectedError() const;
  void dropConnectionLocked();
  bool peerHasClosedLocked() const;

  std::mutex lock;
  State state = State::Connected;
  ScopedFd fd;
  DWORD peerPid = 0;

 private:
  IoOutcome readLocked(void* buffer, DWORD count);
  IoOutcome writeLocked(const void* buffer, DWORD count);

  const bool canRead;
  const bool canWrite;
  bool messageRead;
  std::vector<char> rest;  // the unread tail of a packet longer than its read
  size_t restOffset = 0;
};

}  // namespace postern::platform
