#include "platform/linux/pipe_end.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/error.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/message_file.h"
#include "platform/linux/packet_socket.h"
#include "platform/linux/retry.h"
#include "platform/pipe.h"

namespace postern::platform {
namespace {

// Messages up to what this send buffer admits go as one packet (Linux caps it
// at twice net.core.wmem_max); larger ones go in a memory file.
constexpr int kSendBuffer = 1 << 20;

DWORD ReadError(int error) {
  switch (error) {
    case ECONNRESET:
    case ENOTCONN:
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    default:
      return Win32ErrorFromErrno(error);
  }
}

// The errno values that a read reports as ERROR_BROKEN_PIPE become ERROR_NO_DATA here, as Windows
// reports a write to a pipe that is being closed.
DWORD WriteError(int error) {
  switch (error) {
    case ECONNRESET:
    case ENOTCONN:
    case EPIPE:
      return ERROR_NO_DATA;
    default:
      return Win32ErrorFromErrno(error);
  }
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A send refused for the message's size: longer than the send buffer admits,
// or too long for the kernel to allocate as one packet.
bool TooLargeForPacket(int error) { return error == EMSGSIZE || error == ENOBUFS; }

// A message file comes alone, whole, on an empty packet; whatever else came is
// closed with `descriptors`. Invalid when the packet is a broken message.
ScopedFd MessageFileOf(std::vector<ScopedFd>& descriptors, ssize_t length, bool truncated, size_t& size) {
  if (length != 0 || truncated || descriptors.size() != 1) return {};
  const std::optional<size_t> fileSize = SealedMessageSize(descriptors.front().get());
  if (!fileSize) return {};
  size = *fileSize;
  return std::move(descriptors.front());
}

}  // namespace

bool PipeEnd::PrepareSocket(int fd) {
  const int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer) == 0;
}

DWORD PipeEnd::fileType() const { return FILE_TYPE_PIPE; }

DWORD PipeEnd::notConnectedError() const {
  switch (state) {
    case State::Listening:
      return ERROR_PIPE_LISTENING;
    case State::Disconnected:
      return ERROR_PIPE_NOT_CONNECTED;
    default:
      return ERROR_OPERATION_ABORTED;  // the handle was closed under a parked operation
  }
}

IoOutcome PipeEnd::attempt(IoKind kind, void* buffer, DWORD count, bool initial) {
  std::lock_guard guard(lock);
  if (kind == IoKind::Connect) return connectLocked(initial);
  if (state != State::Connected) return IoOutcome::Done(notConnectedError());
  if (kind == IoKind::Read) {
    if (!canRead) return IoOutcome::Done(ERROR_ACCESS_DENIED);
    const IoOutcome outcome = readLocked(buffer, count);
    if (!outcome.wouldBlock) lastWasWrite = false;
    return outcome;
  }
  if (!canWrite) return IoOutcome::Done(ERROR_ACCESS_DENIED);
  const IoOutcome outcome = writeLocked(buffer, count, initial);
  if (!outcome.wouldBlock) lastWasWrite = true;
  return outcome;
}

bool PipeEnd::expectsToWait(IoKind kind, PollTarget& waitFor) {
  std::lock_guard guard(lock);
  // Whatever is held, or an end that is not connected, answers at once.
  if (kind != IoKind::Read || !lastWasWrite || state != State::Connected || !canRead || broken ||
      held.offset < held.size)
    return false;
  waitFor = {fd.get(), POLLIN};
  return true;
}

IoOutcome PipeEnd::connectLocked(bool) { return IoOutcome::Done(ERROR_INVALID_FUNCTION); }

bool PipeEnd::copyHeldLocked(size_t offset, void* buffer, size_t count) const {
  if (count == 0) return true;  // a zero-byte read may pass no buffer
  if (held.file) return ReadMessageFile(held.file.get(), offset, buffer, count);
  std::memcpy(buffer, spill.data() + offset, count);
  return true;
}

void PipeEnd::dropHeldLocked() {
  // The spill area's pages go back once its rest is read; its address space stays.
  if (!held.file) spill.release(held.size);
  held = HeldMessage{};
}

IoOutcome PipeEnd::takeHeldLocked(void* buffer, DWORD count) {
  const size_t left = held.size - held.offset;
  const size_t taken = std::min<size_t>(left, count);
  if (!copyHeldLocked(held.offset, buffer, taken)) return breakLocked();
  held.offset += taken;
  const bool more = taken < left;
  if (!more) dropHeldLocked();
  return IoOutcome::Done(more && messageRead ? ERROR_MORE_DATA : ERROR_SUCCESS, static_cast<DWORD>(taken));
}

ScopedFd PipeEnd::peekFileLocked(size_t& size) {
  DescriptorPacket packet = ReceiveDescriptors(fd.get(), true);
  return MessageFileOf(packet.descriptors, packet.length, packet.truncated, size);
}

IoOutcome PipeEnd::breakLocked() {
  broken = true;
  dropHeldLocked();
  // The peer sees its end at once, and any wait on this socket wakes.
  shutdown(fd.get(), SHUT_RDWR);
  return IoOutcome::Done(ERROR_BROKEN_PIPE);
}

IoOutcome PipeEnd::readLocked(void* buffer, DWORD count) {
  if (broken) return IoOutcome::Done(ERROR_BROKEN_PIPE);
  if (held.offset < held.size) return takeHeldLocked(buffer, count);
  if (!spill.reserve()) return IoOutcome::Done(ERROR_NOT_ENOUGH_MEMORY);
  ReceivedPacket packet = ReceivePacket(fd.get(), buffer, count, spill.data(), spill.size());
  if (packet.length < 0) {
    if (WouldBlock(errno)) return IoOutcome::Blocked(fd.get(), POLLIN);
    return IoOutcome::Done(ReadError(errno));
  }
  if (!packet.packet) return IoOutcome::Done(ERROR_BROKEN_PIPE);
  // A packet longer than the spill area too has lost its tail: a broken message.
  if (!packet.descriptors.empty() || packet.truncated) {
    held.file = MessageFileOf(packet.descriptors, packet.length, packet.truncated, held.size);
    if (!held.file) {
      if (static_cast<size_t>(packet.length) > count) spill.release(static_cast<size_t>(packet.length) - count);
      return breakLocked();
    }
    return takeHeldLocked(buffer, count);
  }
  const auto got = static_cast<size_t>(packet.length);
  if (got <= count) return IoOutcome::Done(ERROR_SUCCESS, static_cast<DWORD>(got));
  held.size = got - count;
  return IoOutcome::Done(messageRead ? ERROR_MORE_DATA : ERROR_SUCCESS, count);
}

IoOutcome PipeEnd::writeLocked(const void* buffer, DWORD count, bool initial) {
  // Only a retry of the same write may reuse the file: a new write can pass the same address and
  // count with other contents.
  if (initial || outgoing.buffer != buffer || outgoing.count != count) outgoing = OutgoingFile{};
  if (!outgoing.file) {
    // A SOCK_SEQPACKET send takes the whole message or nothing, so no partial write needs
    // handling. MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE.
    const ssize_t sent = RetryAfterSignal([&] { return send(fd.get(), buffer, count, MSG_DONTWAIT | MSG_NOSIGNAL); });
    if (sent >= 0) return IoOutcome::Done(ERROR_SUCCESS, static_cast<DWORD>(sent));
    if (WouldBlock(errno)) return IoOutcome::Blocked(fd.get(), POLLOUT);
    if (!TooLargeForPacket(errno)) return IoOutcome::Done(WriteError(errno));
    ScopedFd file = SealedMessageFile(buffer, count);
    if (!file) return IoOutcome::Done(Win32ErrorFromErrno(errno));
    outgoing = OutgoingFile{std::move(file), buffer, count};
  }
  if (SendDescriptor(fd.get(), outgoing.file.get()) < 0) {
    // The file is kept, so the next attempt goes straight to sending it without copying the
    // message again.
    if (WouldBlock(errno)) return IoOutcome::Blocked(fd.get(), POLLOUT);
    outgoing = OutgoingFile{};
    return IoOutcome::Done(WriteError(errno));
  }
  // The packet holds its own reference to the file; this end's goes.
  outgoing = OutgoingFile{};
  return IoOutcome::Done(ERROR_SUCCESS, count);
}

void PipeEnd::dropConnectionLocked() {
  if (fd) {
    // shutdown wakes any poll on the socket and shows the peer its end at once.
    shutdown(fd.get(), SHUT_RDWR);
    fd.reset();
  }
  dropHeldLocked();
  outgoing = OutgoingFile{};
  broken = false;
  lastWasWrite = false;
  peerPid = 0;
}

// A poll with no timeout, so it never waits. POLLRDHUP is raised even while packets are still
// queued, so peek fails then although a read can still take them.
bool PipeEnd::peerHasClosedLocked() const {
  pollfd probe{fd.get(), POLLIN | POLLRDHUP, 0};
  if (RetryAfterSignal([&] { return poll(&probe, 1, 0); }) != 1) return false;
  return (probe.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

void PipeEnd::onHandleClosed() {
  std::lock_guard guard(lock);
  dropConnectionLocked();
  state = State::Closed;
  closedLocked();
}

void PipeEnd::setMessageRead(bool message) {
  std::lock_guard guard(lock);
  messageRead = message;
}

BOOL PipeEnd::peek(void* buffer, DWORD size, LPDWORD read, LPDWORD available, LPDWORD leftInMessage) {
  std::lock_guard guard(lock);
  if (state != State::Connected) return Fail(notConnectedError());
  if (broken || peerHasClosedLocked()) return Fail(ERROR_BROKEN_PIPE);
  const size_t room = buffer ? size : 0;
  size_t total = 0;
  if (held.offset < held.size) {
    total = held.size - held.offset;
    if (!copyHeldLocked(held.offset, buffer, std::min(total, room))) {
      breakLocked();
      return Fail(ERROR_BROKEN_PIPE);
    }
  } else {
    const PacketHead head = PeekPacket(fd.get(), buffer, room);
    if (head.length < 0 && !WouldBlock(errno)) return Fail(ReadError(errno));
    if (head.length >= 0 && head.descriptors) {
      // A copy of the file's descriptor; the packet stays for the read.
      ScopedFd file = peekFileLocked(total);
      if (!file || !ReadMessageFile(file.get(), 0, buffer, std::min(total, room))) {
        breakLocked();
        return Fail(ERROR_BROKEN_PIPE);
      }
    } else if (head.length > 0) {
      total = static_cast<size_t>(head.length);
    }
  }
  const auto copied = static_cast<DWORD>(std::min(total, room));
  if (read) *read = copied;
  if (available) *available = static_cast<DWORD>(total);
  if (leftInMessage) *leftInMessage = static_cast<DWORD>(total) - copied;
  return TRUE;
}

DWORD PipeEnd::peerProcessId() {
  std::lock_guard guard(lock);
  return state == State::Connected ? peerPid : 0;
}

}  // namespace postern::platform
