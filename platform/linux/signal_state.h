// A signalled flag that a poll can watch: an atomic flag, and an eventfd,
// made only when a wait first needs a descriptor, that follows the flag while
// some thread polls it. A poll is bracketed by watch(), which counts the
// watcher and then brings the eventfd in line with the flag, and unwatch().
// While nobody watches, the flag changes alone, without the lock or a system
// call, as it does for an operation that completes at once; a change made
// while somebody watches brings the eventfd in line under the lock. A change
// and a watcher that come at once meet on the flag and the count (each writes
// its own, then reads the other's), so at least one of them syncs. A poll may
// still wake for a flag cleared meanwhile; waits check the flag after every
// poll. Events, threads and mutexes build on it.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/linux/scoped_fd.h"

namespace postern::platform {

class SignalState {
 public:
  SignalState(bool manualReset, bool initiallySet);
  SignalState(const SignalState&) = delete;
  SignalState& operator=(const SignalState&) = delete;

  void set();
  void reset();
  // True when set; an auto-reset state is cleared by the answer.
  bool consume();
  bool peek();
  // The descriptor to poll for readability, readable while the flag is set
  // until the matching unwatch(); -1 when one cannot be made.
  int watch();
  void unwatch();

 private:
  // After a change of the flag: the eventfd follows it when somebody watches.
  void syncIfWatched();
  // Makes the eventfd readable exactly while the flag is set.
  void syncLocked();

  std::mutex lock;
  const bool manualReset;
  std::atomic<bool> isSet;
  ScopedFd eventFd;
  bool eventFdReadable = false;  // the eventfd's count is not zero
  std::atomic<int> watchers{0};  // changed under `lock`, read without it
};

}  // namespace postern::platform
