#include "provider/mapi/Buffers.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "mapi/Codes.h"
#include "provider/mapi/BlockTable.h"
#include "provider/mapi/LiveCounts.h"

namespace postern::provider {

namespace {

// Put before each chained block: the blocks chained to one parent form a
// list through their own memory, so chaining one costs one allocation.
struct alignas(std::max_align_t) ChainLink {
  ChainLink* next;
};

// Put before each block of AllocateBuffer: the newest block chained to it, kept
// in the block's own memory (in the cache while it is made and freed) rather
// than in the table of live blocks. Read only once the table holds the block.
struct alignas(std::max_align_t) BlockHeader {
  ChainLink* chained;
};
static_assert(sizeof(BlockHeader) % BlockTable::kAlignment == 0 && alignof(std::max_align_t) >= BlockTable::kAlignment);

BlockHeader* headerOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

struct Registry {
  std::mutex mutex;
  // Each live block of AllocateBuffer.
  BlockTable blocks;
};

// Lives as long as the process: the library, once loaded, stays.
Registry& registry() {
  static Registry instance;
  return instance;
}

// Frees the blocks chained to one parent, newest first.
void freeChain(ChainLink* chained) {
  while (chained != nullptr) {
    ChainLink* next = chained->next;
    std::free(chained);
    chained = next;
  }
}

// A block with its header before it, zero-filled. A block of no bytes still
// has an address of its own: its header's end.
void* rawAllocate(ULONG size) {
  auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size));
  return header != nullptr ? header + 1 : nullptr;
}

// The block of rawAllocate and the blocks chained to it.
void freeBlock(void* block) {
  freeChain(headerOf(block)->chained);
  std::free(headerOf(block));
}

}  // namespace

SCODE AllocateBuffer(ULONG size, void** buffer) {
  if (buffer == nullptr) return MAPI_E_INVALID_PARAMETER;
  *buffer = nullptr;
  void* block = rawAllocate(size);
  if (block == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  try {
    Registry& blocks = registry();
    std::lock_guard<std::mutex> lock(blocks.mutex);
    blocks.blocks.insert(block);
  } catch (...) {
    std::free(headerOf(block));
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  BlockAllocated();
  *buffer = block;
  return S_OK;
}

SCODE AllocateMore(ULONG size, void* parent, void** buffer) {
  if (buffer == nullptr) return MAPI_E_INVALID_PARAMETER;
  *buffer = nullptr;
  Registry& blocks = registry();
  std::lock_guard<std::mutex> lock(blocks.mutex);
  if (!blocks.blocks.contains(parent)) return MAPI_E_INVALID_PARAMETER;
  auto* link = static_cast<ChainLink*>(std::calloc(1, sizeof(ChainLink) + size));
  if (link == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  ChainLink*& chain = headerOf(parent)->chained;
  link->next = chain;
  chain = link;
  *buffer = link + 1;
  return S_OK;
}

ULONG FreeBuffer(void* buffer) {
  if (buffer == nullptr) return S_OK;
  {
    Registry& blocks = registry();
    std::lock_guard<std::mutex> lock(blocks.mutex);
    if (!blocks.blocks.erase(buffer)) return static_cast<ULONG>(MAPI_E_INVALID_PARAMETER);
  }
  // No longer in the table, the block is this call's alone.
  freeBlock(buffer);
  BlockFreed();
  return S_OK;
}

long FreeEveryBuffer() {
  BlockTable left;
  {
    Registry& blocks = registry();
    std::lock_guard<std::mutex> lock(blocks.mutex);
    std::swap(left, blocks.blocks);
  }
  const long count = static_cast<long>(left.size());
  left.drain([](void* block) {
    freeBlock(block);
    BlockFreed();
  });
  return count;
}

void* BlockRoom::take(size_t size) {
  // A piece of no bytes still gets an address of its own when no room is left.
  if (size != 0 ? size <= end_ - next_ : next_ < end_) {
    void* piece = static_cast<char*>(block_) + next_;
    next_ += std::min(RoomFor(size), end_ - next_);
    return piece;
  }
  void* chained = nullptr;
  if (size > 0xFFFFFFFFu || AllocateMore(static_cast<ULONG>(size), block_, &chained) != S_OK) return nullptr;
  return chained;
}

char* CopyText(std::string_view text, BlockRoom& room) {
  if (text.size() >= 0xFFFFFFFFu) return nullptr;
  void* copy = room.take(text.size() + 1);
  if (copy != nullptr && !text.empty()) std::memcpy(copy, text.data(), text.size());
  return static_cast<char*>(copy);
}

char16_t* CopyWide(std::u16string_view text, BlockRoom& room) {
  void* copy = room.take((text.size() + 1) * sizeof(char16_t));
  if (copy != nullptr && !text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
  return static_cast<char16_t*>(copy);
}

BYTE* CopyBytes(const void* bytes, size_t size, BlockRoom& room) {
  void* copy = room.take(size);
  if (copy != nullptr && size != 0) std::memcpy(copy, bytes, size);
  return static_cast<BYTE*>(copy);
}

char* CopyTextMore(std::string_view text, void* parent) {
  BlockRoom none(parent, 0, 0);
  return CopyText(text, none);
}

char16_t* CopyWideMore(std::u16string_view text, void* parent) {
  BlockRoom none(parent, 0, 0);
  return CopyWide(text, none);
}

BYTE* CopyBytesMore(const void* bytes, size_t size, void* parent) {
  BlockRoom none(parent, 0, 0);
  return CopyBytes(bytes, size, none);
}

}  // namespace postern::provider
