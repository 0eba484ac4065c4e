// MAPI memory: blocks from AllocateBuffer, each with the blocks AllocateMore
// chained to it, all freed by one FreeBuffer of the first. Every block is
// registered, so that freeing a pointer that is not a live block (a double free,
// a chained block, a stranger's pointer) is answered with an error instead of
// corrupting the heap. Blocks are zero-filled. Thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

#include "mapi/Codes.h"
#include "mapi/Types.h"

namespace postern::provider {

SCODE AllocateBuffer(ULONG size, void** buffer);
// MAPI_E_INVALID_PARAMETER when `parent` is not a live block of AllocateBuffer.
SCODE AllocateMore(ULONG size, void* parent, void** buffer);
// MAPI_E_INVALID_PARAMETER for a pointer that is not a live block; null is fine.
ULONG FreeBuffer(void* buffer);
// Frees every block still live, with its chained blocks, and says how many
// there were: the last MAPIUninitialize ends what its callers left.
long FreeEveryBuffer();

// Room left at the end of a block of AllocateBuffer for the data its values
// point to, given out in order; a piece that does not fit is chained to the
// block with AllocateMore instead. A set of values with its strings so takes
// one allocation rather than one a string.
class BlockRoom {
 public:
  // `size` bytes from `offset` of `block` (zero-filled, as every block is).
  BlockRoom(void* block, size_t offset, size_t size) : block_(block), next_(offset), end_(offset + size) {}
  // `size` zero-filled bytes, aligned as a block's start is; null when out of memory.
  void* take(size_t size);

 private:
  void* block_;
  size_t next_;
  size_t end_;
};

// The room `size` bytes take in a BlockRoom, its alignment included.
constexpr size_t RoomFor(size_t size) {
  return (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

// A NUL-terminated copy in `room` (or chained to `parent`); nullptr when out of memory.
char* CopyText(std::string_view text, BlockRoom& room);
char16_t* CopyWide(std::u16string_view text, BlockRoom& room);
BYTE* CopyBytes(const void* bytes, size_t size, BlockRoom& room);
char* CopyTextMore(std::string_view text, void* parent);
char16_t* CopyWideMore(std::u16string_view text, void* parent);
BYTE* CopyBytesMore(const void* bytes, size_t size, void* parent);

// AllocateBuffer of one T (or of `size` bytes for a variable-length record).
template <class T>
T* AllocateRecord(size_t size = sizeof(T)) {
  void* block = nullptr;
  if (size > 0xFFFFFFFFu || AllocateBuffer(static_cast<ULONG>(size), &block) != S_OK) return nullptr;
  return static_cast<T*>(block);
}

}  // namespace postern::provider
