#include "platform/linux/pipe_end.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/retry.h"
#include "platform/pipe.h"

namespace postern::platform {
namespace {

// Room for the credentials message that marks a received packet.
struct CredentialsBuffer {
  alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(ucred))];
};

// Large messages must fit the socket's send buffer in one packet.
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

// The length of the next packet: -1 with errno, or its length with `packet`
// false for the end of stream.
ssize_t PeekPacket(int fd, void* buffer, size_t size, bool& packet) {
  CredentialsBuffer control;
  iovec vector{buffer, size};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof control.bytes;
  ssize_t length = RetryAfterSignal([&] { return recvmsg(fd, &message, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT); });
  if (length < 0 && errno == ECONNRESET) {
    // A peer that closed with unread packets of its own leaves a reset that
    // Linux reports before the packets it sent; the packets are still read.
    message.msg_controllen = sizeof control.bytes;
    length = RetryAfterSignal([&] { return recvmsg(fd, &message, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT); });
  }
  packet = length > 0 || (length == 0 && message.msg_controllen > 0);
  return length;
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
    return readLocked(buffer, count);
  }
  if (!canWrite) return IoOutcome::Done(ERROR_ACCESS_DENIED);
  return writeLocked(buffer, count);
}

IoOutcome PipeEnd::connectLocked(bool) { return IoOutcome::Done(ERROR_INVALID_FUNCTION); }

IoOutcome PipeEnd::readLocked(void* buffer, DWORD count) {
  if (restOffset < rest.size()) {
    const size_t left = rest.size() - restOffset;
    const size_t taken = std::min<size_t>(left, count);
    if (taken) std::memcpy(buffer, rest.data() + restOffset, taken);
    restOffset += taken;
    const bool more = taken < left;
    if (!more) rest.clear(), restOffset = 0;
    return IoOutcome::Done(more && messageRead ? ERROR_MORE_DATA : ERROR_SUCCESS, static_cast<DWORD>(taken));
  }
  bool packet = false;
  const ssize_t length = PeekPacket(fd.get(), nullptr, 0, packet);
  if (length < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoOutcome::Blocked(fd.get(), POLLIN);
    return IoOutcome::Done(ReadError(errno));
  }
  if (!packet) return IoOutcome::Done(ERROR_BROKEN_PIPE);
  const auto size = static_cast<size_t>(length);
  if (size <= count) {
    const ssize_t got = RetryAfterSignal([&] { return recv(fd.get(), buffer, size, MSG_DONTWAIT); });
    if (got < 0) return IoOutcome::Done(ReadError(errno));
    return IoOutcome::Done(ERROR_SUCCESS, static_cast<DWORD>(got));
  }
  std::vector<char> whole(size);
  const ssize_t got = RetryAfterSignal([&] { return recv(fd.get(), whole.data(), whole.size(), MSG_DONTWAIT); });
  if (got < 0) return IoOutcome::Done(ReadError(errno));
  whole.resize(static_cast<size_t>(got));
  if (count) std::memcpy(buffer, whole.data(), count);  // a zero-byte read may pass no buffer
  rest = std::move(whole);
  restOffset = count;
  return IoOutcome::Done(messageRead ? ERROR_MORE_DATA : ERROR_SUCCESS, count);
}

IoOutcome PipeEnd::writeLocked(const void* buffer, DWORD count) {
  const ssize_t sent = RetryAfterSignal([&] { return send(fd.get(), buffer, count, MSG_DONTWAIT | MSG_NOSIGNAL); });
  if (sent < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoOutcome::Blocked(fd.get(), POLLOUT);
    return IoOutcome::Done(WriteError(errno));
  }
  return IoOutcome::Done(ERROR_SUCCESS, static_cast<DWORD>(sent));
}

void PipeEnd::dropConnectionLocked() {
  if (fd) {
    // shutdown wakes any poll on the socket and shows the peer its end at once.
    shutdown(fd.get(), SHUT_RDWR);
    fd.reset();
  }
  rest.clear();
  restOffset = 0;
  peerPid = 0;
}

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
  if (peerHasClosedLocked()) return Fail(ERROR_BROKEN_PIPE);
  DWORD total = 0;
  DWORD copied = 0;
  if (restOffset < rest.size()) {
    total = static_cast<DWORD>(rest.size() - restOffset);
    copied = std::min(total, buffer ? size : 0);
    if (copied) std::memcpy(buffer, rest.data() + restOffset, copied);
  } else {
    bool packet = false;
    const ssize_t length = PeekPacket(fd.get(), buffer, buffer ? size : 0, packet);
    if (length < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(ReadError(errno));
    if (length > 0) {
      total = static_cast<DWORD>(length);
      copied = std::min(total, buffer ? size : 0);
    }
  }
  if (read) *read = copied;
  if (available) *available = total;
  if (leftInMessage) *leftInMessage = total - copied;
  return TRUE;
}

DWORD PipeEnd::peerProcessId() {
  std::lock_guard guard(lock);
  return state == State::Connected ? peerPid : 0;
}

}  // namespace postern::platform
