// What the main loop and one call's worker share: whether the call was closed,
// whether its broker may be showing the user a window, and a way to stop that
// broker, with the dialogs it started, from the main loop at any moment.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>

class CallControl {
 public:
  CallControl() = default;
  ~CallControl();
  CallControl(const CallControl&) = delete;
  CallControl& operator=(const CallControl&) = delete;

  // The worker, right after the broker is spawned and before it is ever
  // reaped (so that its pid is still its own). A call stopped already stops
  // the broker at once.
  void brokerSpawned(pid_t pid);
  // The worker, just before the broker is sent its "SendMail": from now on the
  // user may see a window of this call.
  void sendingMail() { windowOpen = true; }
  bool mayShowWindow() const { return windowOpen; }

  // The main loop: the caller closed the request; nothing more is to be sent.
  void cancel() { cancelled = true; }
  bool isCancelled() const { return cancelled || stopped; }

  // The main loop, when the portal is stopping: kills the broker and every
  // process it started in a group of its own (its dialogs), now and, for a
  // broker not yet spawned, as soon as it is. Needs no descriptor.
  void stop();

 private:
  void killBrokerLocked();

  std::mutex lock;
  int brokerPidFd = -1;  // under lock
  pid_t brokerPid = -1;  // under lock
  std::atomic<bool> cancelled{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> windowOpen{false};
};
