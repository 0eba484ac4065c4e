// Thread-local slots. Every slot carries the generation of the allocation
// that owns it, so that a value left by a freed index reads as null after the
// index is allocated again, as Windows clears slots on TlsFree.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/error.h"
#include "platform/linux/errno_map.h"
#include "platform/thread.h"

namespace {

constexpr DWORD kSlotCount = 1088;  // 64 fast slots and 1024 expansion slots, as on Windows

struct SlotTable {
  std::mutex lock;
  std::array<uint64_t, kSlotCount> generation{};  // 0: free
  uint64_t nextGeneration = 1;
};

SlotTable& Slots() {
  static auto* table = new SlotTable;
  return *table;
}

struct ThreadSlot {
  uint64_t generation;
  LPVOID value;
};

thread_local std::unique_ptr<std::array<ThreadSlot, kSlotCount>> threadSlots;

uint64_t LiveGeneration(DWORD index) {
  if (index >= kSlotCount) return 0;
  auto& table = Slots();
  std::lock_guard guard(table.lock);
  return table.generation[index];
}

}  // namespace

DWORD TlsAlloc() {
  auto& table = Slots();
  std::lock_guard guard(table.lock);
  for (DWORD index = 0; index < kSlotCount; ++index) {
    if (table.generation[index] == 0) {
      table.generation[index] = table.nextGeneration++;
      return index;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
  auto& table = Slots();
  std::lock_guard guard(table.lock);
  if (index >= kSlotCount || table.generation[index] == 0) return postern::platform::Fail(ERROR_INVALID_PARAMETER);
  table.generation[index] = 0;
  return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
  const uint64_t generation = LiveGeneration(index);
  if (generation == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  if (!threadSlots) return nullptr;
  const ThreadSlot& slot = (*threadSlots)[index];
  return slot.generation == generation ? slot.value : nullptr;
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  const uint64_t generation = LiveGeneration(index);
  if (generation == 0) return postern::platform::Fail(ERROR_INVALID_PARAMETER);
  if (!threadSlots) {
    threadSlots.reset(new (std::nothrow) std::array<ThreadSlot, kSlotCount>{});
    if (!threadSlots) return postern::platform::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  (*threadSlots)[index] = {generation, value};
  return TRUE;
}
