// A signalled flag that a poll can watch: the flag lives under a lock, and an
// eventfd, made only when a wait first needs a descriptor, is readable exactly
// while the flag is set. Events, threads and mutexes build on it.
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
  // The descriptor to poll for readability; -1 when one cannot be made.
  int descriptor();

 private:
  void setLocked();
  void resetLocked();

  std::mutex lock;
  const bool manualReset;
  bool isSet;
  ScopedFd eventFd;
};

}  // namespace postern::platform
