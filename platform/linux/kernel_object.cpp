#include "platform/linux/kernel_object.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/error.h"
#include "platform/handle.h"

namespace postern::platform {
namespace {

// Every read and write looks up its handles, and many threads do so at once:
// lookups share the lock, only registering and closing take it alone.
struct HandleTable {
  std::shared_mutex lock;
  std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> objects;
};

// Never destroyed: handles may be closed by static destructors and detached threads.
HandleTable& Table() {
  static auto* table = new HandleTable;
  return *table;
}

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  HANDLE handle = object.get();
  auto& table = Table();
  std::lock_guard guard(table.lock);
  table.objects.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  auto& table = Table();
  std::shared_lock guard(table.lock);
  auto found = table.objects.find(handle);
  if (found == table.objects.end()) return nullptr;
  if (auto* alias = dynamic_cast<HandleAlias*>(found->second.get())) return alias->target;
  return found->second;
}

}  // namespace postern::platform

BOOL CloseHandle(HANDLE object) {
  using namespace postern::platform;
  if (object == CurrentProcessPseudoHandle() || object == CurrentThreadPseudoHandle()) return TRUE;
  std::shared_ptr<KernelObject> record;
  {
    auto& table = Table();
    std::lock_guard guard(table.lock);
    auto found = table.objects.find(object);
    if (found == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    record = std::move(found->second);
    table.objects.erase(found);
  }
  record->onHandleClosed();
  return TRUE;
}
