// One end of a pipe connection: a connected AF_UNIX SOCK_SEQPACKET socket on
// which every message is one packet, or, when it does not fit in one, one
// empty packet carrying a sealed memory file that holds it (message_file.h).
//
// Each packet is taken with one receive, straight into the reader's buffer.
// A message longer than that buffer is taken whole all the same: its rest goes
// to the end's spill area (spill_area.h) and stays there for the next read,
// and the reader gets the first bytes (ERROR_MORE_DATA in message read mode). A zero-length packet and the peer's end
// of stream both make recv return 0, so every socket has SO_PASSCRED set: a received packet, even an empty one, comes
// with a credentials message, and the end of stream comes with none.
//
// A packet with descriptors that are not exactly one acceptable memory file on
// an empty packet is a broken message: every descriptor received is closed,
// and the connection ends as if the peer had gone.
#pragma once

#include <mutex>
#include <vector>

#include "platform/linux/io_target.h"
#include "platform/linux/scoped_fd.h"
#include "platform/linux/spill_area.h"

namespace postern::platform {

class PipeEnd : public IoTarget {
 public:
  enum class State { Listening, Connected, Disconnected, Closed };

  PipeEnd(bool canRead, bool canWrite, bool messageRead)
      : canRead(canRead), canWrite(canWrite), messageRead(messageRead) {}

  DWORD fileType() const override;
  IoOutcome attempt(IoKind kind, void* buffer, DWORD count, bool initial) override;
  // A read that follows this end's own write: the peer is still answering it.
  bool expectsToWait(IoKind kind, PollTarget& waitFor) override;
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
  // The unread rest of the message being read: a memory file, or without one
  // the tail of a packet longer than its read, at the start of `spill`.
  struct HeldMessage {
    ScopedFd file;
    size_t size = 0;
    size_t offset = 0;
  };
  // A memory file made for a write that could not be sent at once, kept for
  // that write's next attempt.
  struct OutgoingFile {
    ScopedFd file;
    const void* buffer = nullptr;
    DWORD count = 0;
  };

  IoOutcome readLocked(void* buffer, DWORD count);
  IoOutcome writeLocked(const void* buffer, DWORD count, bool initial);
  IoOutcome takeHeldLocked(void* buffer, DWORD count);
  bool copyHeldLocked(size_t offset, void* buffer, size_t count) const;
  void dropHeldLocked();
  // Looks at a packet that carries descriptors; a copy of its message file, or
  // an invalid one when the packet is a broken message.
  ScopedFd peekFileLocked(size_t& size);
  // Ends the connection on a broken message; reads report ERROR_BROKEN_PIPE.
  IoOutcome breakLocked();

  const bool canRead;
  const bool canWrite;
  bool messageRead;
  bool broken = false;
  // The last operation that completed here was a write.
  bool lastWasWrite = false;
  HeldMessage held;
  SpillArea spill;
  OutgoingFile outgoing;
};

}  // namespace postern::platform
