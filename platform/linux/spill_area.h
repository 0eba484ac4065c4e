// Where a pipe end receives what does not fit in its reader's buffer: address
// space for the largest packet a peer can send, reserved at the first read and
// untouched until a packet overflows into it, so that an end whose reads fit
// costs no memory for it. A packet is received straight into the reader's
// buffer with this area behind it; what lands here is the rest kept for the
// next read.
#pragma once

#include <cstddef>

namespace postern::platform {

class SpillArea {
 public:
  SpillArea() = default;
  SpillArea(const SpillArea&) = delete;
  SpillArea& operator=(const SpillArea&) = delete;
  ~SpillArea();

  // Reserves the area if it is not yet; false, with errno set, when it cannot be.
  bool reserve();
  char* data() const { return data_; }
  size_t size() const { return size_; }
  // Gives back the memory of the first `used` bytes; the area stays reserved.
  void release(size_t used);

  // The largest packet a peer's socket can send: its send buffer, which
  // SO_SNDBUF caps at twice net.core.wmem_max, and never less than twice the
  // 1 MiB that pipe ends ask for.
  static size_t LargestPacket();

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace postern::platform
