#include "platform/linux/signal_state.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/linux/retry.h"

namespace postern::platform {

SignalState::SignalState(bool manualReset, bool initiallySet) : manualReset(manualReset), isSet(initiallySet) {}

void SignalState::syncIfWatched() {
  if (watchers.load() == 0) return;
  std::lock_guard guard(lock);
  syncLocked();
}

void SignalState::syncLocked() {
  if (!eventFd || eventFdReadable == isSet.load()) return;
  const bool readable = !eventFdReadable;
  uint64_t count = 1;
  if (readable) {
    RetryAfterSignal([&] { return write(eventFd.get(), &count, sizeof count); });
  } else {
    RetryAfterSignal([&] { return read(eventFd.get(), &count, sizeof count); });
  }
  eventFdReadable = readable;
}

void SignalState::set() {
  isSet.store(true);
  syncIfWatched();
}

void SignalState::reset() {
  isSet.store(false);
  syncIfWatched();
}

bool SignalState::consume() {
  // A wait that misses a set made just now polls the eventfd, which watch()
  // brings in line, and tests again.
  if (!isSet.load()) return false;
  if (manualReset) return true;
  if (!isSet.exchange(false)) return false;
  syncIfWatched();
  return true;
}

bool SignalState::peek() { return isSet.load(); }

int SignalState::watch() {
  std::lock_guard guard(lock);
  // Counted before the flag is read: a change from now on syncs by itself.
  ++watchers;
  if (!eventFd) {
    eventFd.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    eventFdReadable = false;
  }
  syncLocked();
  return eventFd.get();
}

void SignalState::unwatch() {
  std::lock_guard guard(lock);
  if (watchers.load() > 0) --watchers;
}

}  // namespace postern::platform
