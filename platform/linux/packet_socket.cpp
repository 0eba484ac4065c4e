#include "platform/linux/packet_socket.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/retry.h"

namespace postern::platform {
namespace {

// Room for the credentials message that marks a received packet.
struct CredentialsBuffer {
  alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(ucred))];
};

// Descriptors beyond this many on one packet are dropped by the kernel and
// reported as MSG_CTRUNC; two or more make a broken message either way.
constexpr size_t kDescriptorRoom = 4;

struct DescriptorBuffer {
  alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(kDescriptorRoom * sizeof(int))];
};

// The descriptors a received message carries, each now owned.
void TakeDescriptors(msghdr& message, std::vector<ScopedFd>& descriptors) {
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int descriptor;
      std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof descriptor);
      descriptors.emplace_back(descriptor);
    }
  }
}

}  // namespace

PacketHead PeekPacket(int fd, void* buffer, size_t size) {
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
  PacketHead head;
  head.length = length;
  if (length < 0) return head;
  head.packet = length > 0 || message.msg_controllen > 0;
  // With room for credentials only, descriptors do not fit: the kernel
  // installs none and reports the truncation.
  head.descriptors = (message.msg_flags & MSG_CTRUNC) != 0;
  return head;
}

DescriptorPacket ReceiveDescriptors(int fd, bool peek) {
  DescriptorBuffer control;
  msghdr message{};
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof control.bytes;
  const int flags = MSG_TRUNC | MSG_DONTWAIT | MSG_CMSG_CLOEXEC | (peek ? MSG_PEEK : 0);
  DescriptorPacket packet;
  packet.length = RetryAfterSignal([&] { return recvmsg(fd, &message, flags); });
  if (packet.length < 0) return packet;
  packet.truncated = (message.msg_flags & MSG_CTRUNC) != 0;
  TakeDescriptors(message, packet.descriptors);
  return packet;
}

ReceivedPacket ReceivePacket(int fd, void* buffer, size_t size, void* spill, size_t spillSize) {
  DescriptorBuffer control;
  iovec vectors[2] = {{buffer, size}, {spill, spillSize}};
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = spillSize != 0 ? 2 : 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof control.bytes;
  constexpr int kFlags = MSG_DONTWAIT | MSG_CMSG_CLOEXEC;
  ssize_t length = RetryAfterSignal([&] { return recvmsg(fd, &message, kFlags); });
  if (length < 0 && errno == ECONNRESET) {
    // As for a peek: the reset of a peer that closed comes before its packets.
    message.msg_controllen = sizeof control.bytes;
    length = RetryAfterSignal([&] { return recvmsg(fd, &message, kFlags); });
  }
  ReceivedPacket packet;
  packet.length = length;
  if (length < 0) return packet;
  packet.packet = length > 0 || message.msg_controllen > 0;
  packet.truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
  TakeDescriptors(message, packet.descriptors);
  return packet;
}

ssize_t SendDescriptor(int fd, int descriptor) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
  return RetryAfterSignal([&] { return sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL); });
}

}  // namespace postern::platform
