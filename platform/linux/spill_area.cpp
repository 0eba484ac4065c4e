#include "platform/linux/spill_area.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace postern::platform {

size_t SpillArea::LargestPacket() {
  // Read once: a limit raised later admits larger packets only to sockets
  // made after it, and a packet beyond the area breaks the connection.
  static const size_t largest = [] {
    size_t wmemMax = 0;
    std::ifstream("/proc/sys/net/core/wmem_max") >> wmemMax;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = std::max<size_t>(size_t{2} << 20, 2 * wmemMax);
    return (bytes + page - 1) / page * page;
  }();
  return largest;
}

SpillArea::~SpillArea() {
  if (data_ != nullptr) munmap(data_, size_);
}

bool SpillArea::reserve() {
  if (data_ != nullptr) return true;
  const size_t size = LargestPacket();
  void* area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) return false;
  data_ = static_cast<char*>(area);
  size_ = size;
  return true;
}

void SpillArea::release(size_t used) {
  if (data_ == nullptr || used == 0) return;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  madvise(data_, std::min(size_, (used + page - 1) / page * page), MADV_DONTNEED);
}

}  // namespace postern::platform
