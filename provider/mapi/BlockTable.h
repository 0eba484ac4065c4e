// The live blocks of MAPI memory (Buffers.h) by their addresses, which are
// 16-byte aligned: for each 4 KiB page that one starts in, a bit for each
// 16 bytes of it, in a hash table of open addressing keyed by the page. The
// blocks of a list lie close together in the heap, so that registering,
// finding and forgetting them one after the other touches one entry, already
// in the cache, rather than a cache line each anywhere in a table of
// megabytes. Not thread-safe: Buffers.cpp holds its lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace postern::provider {

class BlockTable {
 public:
  static constexpr size_t kAlignment = 16;

  // `block` is not null, aligned to kAlignment and not held yet. May throw
  // std::bad_alloc (the table is then unchanged).
  void insert(void* block);
  bool contains(const void* block) const;
  // Forgets a held block; false when it is not held.
  bool erase(void* block);
  size_t size() const { return count_; }
  // Every held block, the table left empty.
  template <class Visit>
  void drain(Visit visit) {
    for (const Page& page : pages_) {
      for (size_t word = 0; page.key != 0 && word < kWords; ++word) {
        for (uint64_t bits = page.bits[word]; bits != 0; bits &= bits - 1) {
          const uintptr_t at = ((page.key - 1) << kPageShift) | ((word * 64 + __builtin_ctzll(bits)) << kSlotShift);
          visit(reinterpret_cast<void*>(at));
        }
      }
    }
    pages_.clear();
    used_ = 0;
    count_ = 0;
  }

 private:
  static constexpr unsigned kPageShift = 12;
  static constexpr unsigned kSlotShift = 4;  // log2 of kAlignment
  static constexpr size_t kWords = (size_t{1} << (kPageShift - kSlotShift)) / 64;

  struct Page {
    uintptr_t key = 0;  // the page's number plus one; 0: empty
    uint64_t bits[kWords] = {};
  };

  static uintptr_t keyOf(const void* block);
  static size_t bitOf(const void* block);  // in its page's bits
  size_t home(uintptr_t key) const;
  size_t slotOf(uintptr_t key) const;  // its slot, or the empty one where it would go
  void grow();

  std::vector<Page> pages_;  // a power of two long, at most half full
  size_t used_ = 0;          // pages held
  size_t count_ = 0;         // blocks held
};

}  // namespace postern::provider
