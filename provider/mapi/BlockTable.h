// The live blocks of MAPI memory (Buffers.h), each with the newest block
// chained to it: a hash table of open addressing in one array, so that
// registering, finding and forgetting a block touches one place of memory
// rather than a node of its own and a bucket. Not thread-safe: Buffers.cpp
// holds its lock around every call.
#pragma once

#include <cstddef>
#include <vector>

namespace postern::provider {

struct ChainLink;

class BlockTable {
 public:
  // `block` is not null and not held yet. May throw std::bad_alloc (the table is then unchanged).
  void insert(void* block);
  // The chain of a held block, to read or change; null when `block` is not held.
  ChainLink** find(void* block);
  // Forgets a held block; false when it is not held.
  bool erase(void* block);
  size_t size() const { return count_; }
  // Every held block with its chain, the table left empty.
  template <class Visit>
  void drain(Visit visit) {
    for (Slot& slot : slots_) {
      if (slot.block != nullptr) visit(slot.block, slot.chain);
    }
    slots_.clear();
    count_ = 0;
  }

 private:
  struct Slot {
    void* block = nullptr;  // null: empty
    ChainLink* chain = nullptr;
  };

  size_t home(const void* block) const;
  size_t slotOf(const void* block) const;  // its slot, or the empty one where it would go
  void grow();

  std::vector<Slot> slots_;  // a power of two long, at most half full
  size_t count_ = 0;
};

}  // namespace postern::provider
