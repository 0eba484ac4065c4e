#include "provider/mapi/BlockTable.h"

#include <utility>

namespace postern::provider {
namespace {

uintptr_t addressOf(const void* block) { return reinterpret_cast<uintptr_t>(block); }

}  // namespace

uintptr_t BlockTable::keyOf(const void* block) { return (addressOf(block) >> kPageShift) + 1; }

size_t BlockTable::bitOf(const void* block) {
  return (addressOf(block) & ((uintptr_t{1} << kPageShift) - 1)) >> kSlotShift;
}

size_t BlockTable::home(uintptr_t key) const {
  // Fibonacci hashing: the high bits of the product mix every bit of the page number.
  const uint64_t mixed = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(mixed >> 32) & (pages_.size() - 1);
}

size_t BlockTable::slotOf(uintptr_t key) const {
  size_t at = home(key);
  while (pages_[at].key != 0 && pages_[at].key != key) at = (at + 1) & (pages_.size() - 1);
  return at;
}

void BlockTable::grow() {
  std::vector<Page> old(pages_.empty() ? 64 : pages_.size() * 2);
  old.swap(pages_);
  for (const Page& page : old) {
    if (page.key != 0) pages_[slotOf(page.key)] = page;
  }
}

void BlockTable::insert(void* block) {
  const uintptr_t key = keyOf(block);
  size_t at = pages_.empty() ? 0 : slotOf(key);
  if (pages_.empty() || pages_[at].key == 0) {
    if (2 * (used_ + 1) > pages_.size()) {
      grow();
      at = slotOf(key);
    }
    pages_[at].key = key;
    ++used_;
  }
  pages_[at].bits[bitOf(block) / 64] |= uint64_t{1} << (bitOf(block) % 64);
  ++count_;
}

bool BlockTable::contains(const void* block) const {
  if (pages_.empty() || block == nullptr || addressOf(block) % kAlignment != 0) return false;
  const Page& page = pages_[slotOf(keyOf(block))];
  const size_t bit = bitOf(block);
  return page.key != 0 && (page.bits[bit / 64] & (uint64_t{1} << (bit % 64))) != 0;
}

bool BlockTable::erase(void* block) {
  if (!contains(block)) return false;
  const size_t mask = pages_.size() - 1;
  size_t hole = slotOf(keyOf(block));
  const size_t bit = bitOf(block);
  pages_[hole].bits[bit / 64] &= ~(uint64_t{1} << (bit % 64));
  --count_;
  for (uint64_t word : pages_[hole].bits) {
    if (word != 0) return true;
  }
  // The page holds no block now. Linear probing without tombstones: the pages
  // after the hole that would be found through it move back into it.
  for (size_t next = (hole + 1) & mask; pages_[next].key != 0; next = (next + 1) & mask) {
    const size_t wanted = home(pages_[next].key);
    // Whether `wanted` lies cyclically outside (hole, next]: then the page may fill the hole.
    const bool movable = hole <= next ? (wanted <= hole || wanted > next) : (wanted <= hole && wanted > next);
    if (movable) {
      pages_[hole] = pages_[next];
      hole = next;
    }
  }
  pages_[hole] = Page{};
  --used_;
  return true;
}

}  // namespace postern::provider
