// A pipe's socket file driven with raw packets and descriptors, as a client
// written in another language drives it, and the memory files such a client
// sends for messages larger than a packet. Header only, so that the tests of
// the platform layer use it too.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace postern::testing {

constexpr int kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// A memory file holding `bytes`, grown to `size` when that is larger, with
// the seals given; -1 on failure. The caller closes it.
inline int MemoryFile(const std::string& bytes, int seals = kAllSeals, size_t size = 0) {
  const int fd = memfd_create("test-message", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                  (size <= bytes.size() || ftruncate(fd, static_cast<off_t>(size)) == 0) &&
                  (seals == 0 || fcntl(fd, F_ADD_SEALS, seals) == 0);
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

class RawPacketSocket {
 public:
  explicit RawPacketSocket(const std::string& socketFile) {
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketFile.c_str(), sizeof address.sun_path - 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawPacketSocket() {
    if (fd_ >= 0) close(fd_);
  }
  RawPacketSocket(const RawPacketSocket&) = delete;
  RawPacketSocket& operator=(const RawPacketSocket&) = delete;

  bool connected() const { return fd_ >= 0; }

  // One packet of these bytes carrying these descriptors (the caller keeps its own).
  bool send(const std::string& bytes, const std::vector<int>& descriptors = {}) {
    iovec vector{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(descriptors.size() * sizeof(int)));
    if (!descriptors.empty()) {
      message.msg_control = control.data();
      message.msg_controllen = control.size();
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
      std::memcpy(CMSG_DATA(header), descriptors.data(), descriptors.size() * sizeof(int));
    }
    return sendmsg(fd_, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  struct Packet {
    bool end = false;  // the end of stream (or a failed receive)
    std::string bytes;
    std::vector<int> descriptors;  // the caller closes them
  };
  // The next packet, waiting for it; at most `size` of its bytes.
  Packet receive(size_t size = 1 << 16) {
    Packet packet;
    packet.bytes.resize(size);
    iovec vector{packet.bytes.data(), size};
    alignas(cmsghdr) char control[256];
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t length = recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
    // Every packet comes with credentials (SO_PASSCRED); the end of stream with none.
    packet.end = length < 0 || (length == 0 && message.msg_controllen == 0);
    packet.bytes.resize(length > 0 ? static_cast<size_t>(length) : 0);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int descriptor;
        std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof descriptor);
        packet.descriptors.push_back(descriptor);
      }
    }
    return packet;
  }

  // True once the other end has shut the connection, within `timeoutMs`.
  bool peerEnded(int timeoutMs) {
    pollfd probe{fd_, POLLRDHUP, 0};
    return poll(&probe, 1, timeoutMs) == 1 && (probe.revents & (POLLHUP | POLLRDHUP)) != 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace postern::testing
