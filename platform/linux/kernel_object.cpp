#include "platform/linux/kernel_object.h"

#include <atomic>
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

// Every close moves this on, and a thread's cached lookups count only while
// it has not moved since they were made: a closed handle is never found, and
// a record at the address of a closed one is looked up afresh. Read by every
// lookup: on a line of its own, which only closes write.
alignas(64) std::atomic<uint64_t> closeGeneration{0};

// Set when this thread's cache has been destroyed: static destructors and
// the last destructors of a thread may still look handles up, in the table.
thread_local bool lookupCacheGone = false;

// The last handles this thread looked up. Each connection's thread looks up
// the same few handles many times a request; from here that touches no lock
// that other threads take. The records are held weakly, so a closed handle's
// record ends with its last user, not with the cache.
struct LookupCache {
  struct Entry {
    HANDLE handle = nullptr;
    uint64_t generation = 0;
    std::weak_ptr<KernelObject> record;
  };
  static constexpr size_t kEntries = 8;
  Entry entries[kEntries];
  size_t next = 0;

  ~LookupCache() { lookupCacheGone = true; }

  std::shared_ptr<KernelObject> find(HANDLE handle, uint64_t generation) {
    for (Entry& entry : entries) {
      if (entry.handle == handle && entry.generation == generation) return entry.record.lock();
    }
    return nullptr;
  }
  void keep(HANDLE handle, uint64_t generation, const std::shared_ptr<KernelObject>& record) {
    entries[next] = Entry{handle, generation, record};
    next = (next + 1) % kEntries;
  }
};

thread_local LookupCache lookupCache;

std::shared_ptr<KernelObject> LookupInTable(HANDLE handle) {
  TablePart& part = PartOf(handle);
  std::shared_lock guard(part.lock);
  auto found = part.objects.find(handle);
  if (found == part.objects.end()) return nullptr;
  if (auto* alias = dynamic_cast<HandleAlias*>(found->second.get())) return alias->target;
  return found->second;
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
  if (lookupCacheGone) return LookupInTable(handle);
  // Read before the table: a close after this read leaves what is kept here
  // already out of date.
  const uint64_t generation = closeGeneration.load();
  if (auto cached = lookupCache.find(handle, generation)) return cached;
  std::shared_ptr<KernelObject> record = LookupInTable(handle);
  if (record) lookupCache.keep(handle, generation, record);
  return record;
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
    // Before the close returns: no lookup after it may find the handle cached.
    ++closeGeneration;
  }
  record->onHandleClosed();
  return TRUE;
}
