#include "platform/linux/signal_state.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/linux/retry.h"

namespace postern::platform {

SignalState::SignalState(bool manualReset, bool initiallySet) : manualReset(manualReset), isSet(initiallySet) {}

void SignalState::setLocked() {
  isSet = true;
  if (watchers > 0) syncLocked();
}

void SignalState::resetLocked() {
  isSet = false;
  if (watchers > 0) syncLocked();
}

void SignalState::syncLocked() {
  if (!eventFd || eventFdReadable == isSet) return;
  uint64_t count = 1;
  if (isSet) {
    RetryAfterSignal([&] { return write(eventFd.get(), &count, sizeof count); });
  } else {
    RetryAfterSignal([&] { return read(eventFd.get(), &count, sizeof count); });
  }
  eventFdReadable = isSet;
}

void SignalState::set() {
  std::lock_guard guard(lock);
  setLocked();
}

void SignalState::reset() {
  std::lock_guard guard(lock);
  resetLocked();
}

bool SignalState::consume() {
  // A wait that misses a set made just now polls the eventfd, which watch()
  // brings in line under the lock, and tests again.
  if (!isSet.load()) return false;
  if (manualReset) return true;
  std::lock_guard guard(lock);
  if (!isSet) return false;
  resetLocked();
  return true;
}

bool SignalState::peek() { return isSet.load(); }

int SignalState::watch() {
  std::lock_guard guard(lock);
  if (!eventFd) {
    eventFd.reset(eventfd(isSet ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC));
    eventFdReadable = isSet && eventFd;
  }
  syncLocked();
  ++watchers;
  return eventFd.get();
}

void SignalState::unwatch() {
  std::lock_guard guard(lock);
  if (watchers > 0) --watchers;
}

}  // namespace postern::platform
