// Packet-level calls on a pipe socket and the ancillary data they carry:
// credentials mark every packet (SO_PASSCRED), so that an empty packet is told
// from the end of stream, and SCM_RIGHTS carries the descriptor of a message
// file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

#include "platform/linux/scoped_fd.h"

namespace postern::platform {

struct PacketHead {
  ssize_t length = -1;       // -1 with errno set, else the packet's whole length
  bool packet = false;       // false for the end of stream
  bool descriptors = false;  // the packet carries more ancillary data than credentials
};

// The next packet, left queued; up to `size` of its bytes are copied. Any
// descriptors it carries stay with it.
PacketHead PeekPacket(int fd, void* buffer, size_t size);

struct DescriptorPacket {
  ssize_t length = -1;     // -1 with errno set, else the packet's whole length
  bool truncated = false;  // MSG_CTRUNC: ancillary data beyond the room for it was dropped
  std::vector<ScopedFd> descriptors;
};

// The descriptors of the next packet, with room for a few. Takes the packet and
// drops its bytes; with `peek` the packet stays queued and copies of its
// descriptors are received.
DescriptorPacket ReceiveDescriptors(int fd, bool peek);

struct ReceivedPacket {
  ssize_t length = -1;     // -1 with errno set, else the bytes received
  bool packet = false;     // false for the end of stream
  bool truncated = false;  // MSG_TRUNC or MSG_CTRUNC: bytes or descriptors beyond the room were dropped
  std::vector<ScopedFd> descriptors;
};

// Takes the next packet with one call: its bytes into `buffer`, and what does
// not fit there into `spill`; its descriptors, with room for a few.
ReceivedPacket ReceivePacket(int fd, void* buffer, size_t size, void* spill, size_t spillSize);

// One empty packet carrying the descriptor. -1 with errno set on failure.
ssize_t SendDescriptor(int fd, int descriptor);

}  // namespace postern::platform
