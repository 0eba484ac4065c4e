/*
 * Hands out zero-filled memory and keeps a registry of root blocks, each with the blocks chained
 * to it. Freeing a root takes it out of the registry and releases its whole chain. The registry is
 * shared by all threads under one mutex, while the count of live roots is kept per thread.
 */
#include "Blocks.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "CallLog.h"
#include "mapi/Codes.h"

namespace testmapi {
namespace {

// Only roots from allocateBuffer have a record. A chained block has none, so it can be neither a
// parent nor freed by itself: both are logged as unknown.
struct Block {
  std::vector<void*> chained;
  bool counted = false;
};

std::mutex blocksMutex;
std::unordered_map<void*, Block>& blocks() {
  static std::unordered_map<void*, Block> registry;
  return registry;
}
// Needs no lock, being per thread. It balances only if a block is freed on the thread that
// allocated it.
thread_local long threadLiveBlocks = 0;

void* rawAllocate(ULONG size) {
  // Zero-filled and never null for a zero size, so every block has an address.
  return std::calloc(1, size == 0 ? 1 : size);
}

}  // namespace

SCODE allocateBuffer(ULONG size, void** buffer) {
  if (buffer == nullptr) return MAPI_E_INVALID_PARAMETER;
  void* block = rawAllocate(size);
  if (block == nullptr) {
    *buffer = nullptr;
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  {
    std::lock_guard<std::mutex> lock(blocksMutex);
    blocks()[block].counted = true;
  }
  ++threadLiveBlocks;
  *buffer = block;
  return S_OK;
}

SCODE allocateMore(ULONG size, void* parent, void** buffer) {
  if (buffer == nullptr) return MAPI_E_INVALID_PARAMETER;
  // Held from lookup to chaining, so no other thread can free the parent in between.
  std::lock_guard<std::mutex> lock(blocksMutex);
  auto found = blocks().find(parent);
  if (found == blocks().end()) {
    Json entry = callRecord("MAPIAllocateMore");
    entry["error"] = "unknown parent block";
    logCall(entry);
    *buffer = nullptr;
    return MAPI_E_INVALID_PARAMETER;
  }
  void* block = rawAllocate(size);
  if (block == nullptr) {
    *buffer = nullptr;
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  found->second.chained.push_back(block);
  *buffer = block;
  return S_OK;
}

ULONG freeBuffer(void* buffer) {
  if (buffer == nullptr) return S_OK;
  Block block;
  {
    std::lock_guard<std::mutex> lock(blocksMutex);
    auto found = blocks().find(buffer);
    if (found == blocks().end()) {
      Json entry = callRecord("MAPIFreeBuffer");
      entry["error"] = "unknown block";
      logCall(entry);
      return static_cast<ULONG>(MAPI_E_INVALID_PARAMETER);
    }
    // The record is removed before the memory is released. Otherwise another thread could be given
    // the same address and register it, only to have its record erased here.
    block = std::move(found->second);
    blocks().erase(found);
  }
  for (void* chained : block.chained) std::free(chained);
  std::free(buffer);
  if (block.counted) --threadLiveBlocks;
  return S_OK;
}

long liveBlocksOfThread() { return threadLiveBlocks; }
// Resets the number only; blocks still allocated stay registered and can be freed later.
void resetThreadCounts() { threadLiveBlocks = 0; }

// The extra byte carries the terminator. For text that is not null, a null result means that the
// parent was unknown or memory ran out.
char* copyString(const char* text, void* parent) {
  if (text == nullptr) return nullptr;
  void* copy = nullptr;
  size_t length = std::strlen(text);
  if (allocateMore(static_cast<ULONG>(length + 1), parent, &copy) != S_OK) return nullptr;
  std::memcpy(copy, text, length + 1);
  return static_cast<char*>(copy);
}

}  // namespace testmapi
