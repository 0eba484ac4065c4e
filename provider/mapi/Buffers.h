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

// A NUL-terminated copy chained to `parent`; nullptr when out of memory.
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
