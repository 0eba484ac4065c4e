#include "platform/linux/kernel_object.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/error.h"
#include "platform/handle.h"
#include "platform/linux/writer_first_lock.h"

namespace postern::platform {
namespace {

// Every read and write looks up its handles, and many threads do so at once:
// lookups share a lock, only registering and closing take it alone, and
// before lookups that come after them. The table is split by handle value so
// that a thread registering or closing a handle waits only for the lookups of
// that part, and lookups of different handles touch different locks.
constexpr size_t kTableParts = 64;

struct alignas(64) TablePart {
  WriterFirstLock lock;
  std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> objects;
};

struct HandleTable {
  TablePart parts[kTableParts];
};

// Never destroyed: handles may be closed by static destructors and detached threads.
TablePart& PartOf(HANDLE handle) {
  static auto* table = new HandleTable;
  // Records are allocated at least 16 bytes apart; the bits above mix in so
  // that records of one size class spread over every part.
  const auto value = reinterpret_cast<uintptr_t>(handle);
  return table->parts[((value >> 4) ^ (value >> 10) ^ (value >> 16)) % kTableParts];
}

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  HANDLE handle = object.get();
  TablePart& part = PartOf(handle);
  std::lock_guard guard(part.lock);
  part.objects.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  TablePart& part = PartOf(handle);
  std::shared_lock guard(part.lock);
  auto found = part.objects.find(handle);
  if (found == part.objects.end()) return nullptr;
  if (auto* alias = dynamic_cast<HandleAlias*>(found->second.get())) return alias->target;
  return found->second;
}

}  // namespace postern::platform

BOOL CloseHandle(HANDLE object) {
  using namespace postern::platform;
  if (object == CurrentProcessPseudoHandle() || object == CurrentThreadPseudoHandle()) return TRUE;
  std::shared_ptr<KernelObject> record;
  {
    TablePart& part = PartOf(object);
    std::lock_guard guard(part.lock);
    auto found = part.objects.find(object);
    if (found == part.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    record = std::move(found->second);
    part.objects.erase(found);
  }
  record->onHandleClosed();
  return TRUE;
}
