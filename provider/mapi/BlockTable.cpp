#include "provider/mapi/BlockTable.h"

#include <cstdint>
#include <utility>

namespace postern::provider {

size_t BlockTable::home(const void* block) const {
  // Fibonacci hashing: the high bits of the product mix every bit of the
  // address, whose low bits are all alike (blocks are aligned).
  const uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block)) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(mixed >> 32) & (slots_.size() - 1);
}

size_t BlockTable::slotOf(const void* block) const {
  size_t at = home(block);
  while (slots_[at].block != nullptr && slots_[at].block != block) at = (at + 1) & (slots_.size() - 1);
  return at;
}

void BlockTable::grow() {
  std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.block != nullptr) slots_[slotOf(slot.block)] = slot;
  }
}

void BlockTable::insert(void* block) {
  if (2 * (count_ + 1) > slots_.size()) grow();
  slots_[slotOf(block)] = {block, nullptr};
  ++count_;
}

ChainLink** BlockTable::find(void* block) {
  if (slots_.empty() || block == nullptr) return nullptr;
  Slot& slot = slots_[slotOf(block)];
  return slot.block == block ? &slot.chain : nullptr;
}

bool BlockTable::erase(void* block) {
  if (slots_.empty() || block == nullptr) return false;
  const size_t mask = slots_.size() - 1;
  size_t hole = slotOf(block);
  if (slots_[hole].block != block) return false;
  // Linear probing without tombstones: the blocks after the hole that would
  // be found through it move back into it.
  for (size_t next = (hole + 1) & mask; slots_[next].block != nullptr; next = (next + 1) & mask) {
    const size_t wanted = home(slots_[next].block);
    // Whether `wanted` lies cyclically outside (hole, next]: then the block may fill the hole.
    const bool movable = hole <= next ? (wanted <= hole || wanted > next) : (wanted <= hole && wanted > next);
    if (movable) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = Slot{};
  --count_;
  return true;
}

}  // namespace postern::provider
