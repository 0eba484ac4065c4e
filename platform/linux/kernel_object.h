// The object records behind HANDLEs. A HANDLE is the address of a record that
// the handle table keeps alive; CloseHandle drops the table's reference, and an
// operation in progress holds its own reference, so a record outlives a
// concurrent CloseHandle until that operation is over.
#pragma once

#include <memory>
#include <type_traits>
#include <vector>

#include "platform/types.h"

namespace postern::platform {

struct PollTarget {
  int fd;
  short events;
};

class KernelObject {
 public:
  // The kinds that every I/O call looks up by handle, told by a tag rather
  // than a dynamic_cast, which compares type names (LookupHandleAs).
  enum Kind : unsigned { kOther = 0, kIoTarget = 1, kEvent = 2 };

  explicit KernelObject(Kind kind = kOther) : kind(kind) {}
  virtual ~KernelObject() = default;

  const Kind kind;

  // Waitable objects answer two questions: which descriptors become ready
  // when the object may have become signalled, and whether it is signalled
  // now. isSignalled consumes the signal of an auto-reset object, so waits
  // ask it in index order and stop at the first that answers true.
  virtual bool waitable() const { return false; }
  virtual void pollTargets(std::vector<PollTarget>& /*targets*/) {}
  // After the poll on what pollTargets gave: every pollTargets is followed by one.
  virtual void pollDone() {}
  virtual bool isSignalled() { return false; }

  // Called once, when the handle is closed; ends what the handle owns (the
  // peer of a pipe sees the close at once even when a record lives on).
  virtual void onHandleClosed() {}
};

// Named objects share one record; each handle to it is an alias of its own.
class HandleAlias : public KernelObject {
 public:
  explicit HandleAlias(std::shared_ptr<KernelObject> target) : target(std::move(target)) {}
  const std::shared_ptr<KernelObject> target;
};

// Registers the record and returns its handle.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);

// The record of a live handle, or null (pseudo-handles and unknown values included).
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  std::shared_ptr<KernelObject> record = LookupHandle(handle);
  // Only the tagged class itself: a subclass inherits the tag, not the kind.
  if constexpr (requires { requires std::is_same_v<typename T::Tagged, T>; }) {
    if (!record || record->kind != T::kTaggedAs) return nullptr;
    T* typed = static_cast<T*>(record.get());
    return std::shared_ptr<T>(std::move(record), typed);
  } else {
    return std::dynamic_pointer_cast<T>(std::move(record));
  }
}

// The pseudo-handles, with their Windows values.
inline HANDLE CurrentProcessPseudoHandle() { return reinterpret_cast<HANDLE>(~uintptr_t{0}); }
inline HANDLE CurrentThreadPseudoHandle() { return reinterpret_cast<HANDLE>(~uintptr_t{1}); }

}  // namespace postern::platform
