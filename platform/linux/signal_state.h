// A signalled flag that a poll can watch: the flag lives under a lock, and an
// eventfd, made only when a wait first needs a descriptor, is readable whenever
// the flag is set. Clearing the flag leaves the eventfd as it is, and
// descriptor() clears it before handing it out, so every poll starts from a
// descriptor that is readable exactly while the flag is set; a flag set and
// cleared again without a wait in between costs no system call. A poll that
// was already running may wake for a flag cleared meanwhile; waits check the
// flag after every poll. Events, threads and mutexes build on it.
#pragma once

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
  // The descriptor to poll for readability, fetched again for every poll;
  // -1 when one cannot be made.
  int descriptor();

 private:
  void setLocked();
  void resetLocked();

  std::mutex lock;
  const bool manualReset;
  bool isSet;
  ScopedFd eventFd;
  bool eventFdReadable = false;  // the eventfd's count is not zero
};

}  // namespace postern::platform
