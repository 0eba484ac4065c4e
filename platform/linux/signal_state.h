// A signalled flag that a poll can watch: the flag lives under a lock, and an
// eventfd, made only when a wait first needs a descriptor, follows the flag
// while some thread polls it. A poll is bracketed by watch(), which brings
// the eventfd in line with the flag and hands it out, and unwatch(); while
// nobody watches, the flag changes alone, so a flag set and cleared without a
// poll in between, as an operation that completes at once does, costs no
// system call. A poll may still wake for a flag cleared meanwhile; waits check
// the flag after every poll. The flag is read without the lock where nothing
// changes with the answer (a clear flag, a manual-reset one), since one event
// may be tested by every waiting thread at once. Events, threads and mutexes
// build on it.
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
  void setLocked();
  void resetLocked();
  // Makes the eventfd readable exactly while the flag is set.
  void syncLocked();

  std::mutex lock;
  const bool manualReset;
  std::atomic<bool> isSet;  // written under `lock` only
  ScopedFd eventFd;
  bool eventFdReadable = false;  // the eventfd's count is not zero
  int watchers = 0;
};

}  // namespace postern::platform
