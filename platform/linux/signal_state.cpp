#include "platform/linux/signal_state.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/linux/retry.h"

namespace postern::platform {

SignalState::SignalState(bool manualReset, bool initiallySet) : manualReset(manualReset), isSet(initiallySet) {}

void SignalState::setLocked() {
  isSet = true;
  if (eventFd && !eventFdReadable) {
    uint64_t one = 1;
    RetryAfterSignal([&] { return write(eventFd.get(), &one, sizeof one); });
    eventFdReadable = true;
  }
}

// The eventfd is drained by the next descriptor(), if a wait comes at all.
void SignalState::resetLocked() { isSet = false; }

void SignalState::set() {
  std::lock_guard guard(lock);
  setLocked();
}

void SignalState::reset() {
  std::lock_guard guard(lock);
  resetLocked();
}

bool SignalState::consume() {
  std::lock_guard guard(lock);
  if (!isSet) return false;
  if (!manualReset) resetLocked();
  return true;
}

bool SignalState::peek() {
  std::lock_guard guard(lock);
  return isSet;
}

int SignalState::descriptor() {
  std::lock_guard guard(lock);
  if (!eventFd) {
    eventFd.reset(eventfd(isSet ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC));
    eventFdReadable = isSet && eventFd;
  } else if (!isSet && eventFdReadable) {
    uint64_t count = 0;
    RetryAfterSignal([&] { return read(eventFd.get(), &count, sizeof count); });
    eventFdReadable = false;
  }
  return eventFd.get();
}

}  // namespace postern::platform
