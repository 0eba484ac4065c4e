// The record of an event. An overlapped operation that could not complete at
// once is parked on its event: a wait on the event then polls the operation's
// descriptor too, completes the operation when it can, stores its result in
// the OVERLAPPED and sets the event.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/linux/io_target.h"
#include "platform/linux/kernel_object.h"
#include "platform/linux/signal_state.h"

namespace postern::platform {

struct PendingIo {
  std::shared_ptr<IoTarget> target;
  IoKind kind;
  void* buffer;
  DWORD count;
  LPOVERLAPPED overlapped;
  PollTarget waitFor;
  // Parked on a fresh attempt that would have blocked: the next advance polls
  // before it tries again, since waitFor is level-triggered and shows what
  // arrived in between.
  bool justTried = true;
};

class Event : public KernelObject {
 public:
  using Tagged = Event;
  static constexpr Kind kTaggedAs = kEvent;
  Event(bool manualReset, bool initialState) : KernelObject(kEvent), state(manualReset, initialState) {}

  bool waitable() const override { return true; }
  void pollTargets(std::vector<PollTarget>& targets) override;
  void pollDone() override { state.unwatch(); }
  bool isSignalled() override;
  void onHandleClosed() override;

  void set() { state.set(); }
  void reset() { state.reset(); }

  void park(PendingIo io);
  // Tries the parked operation of `overlapped` once. True when it has
  // completed (now or earlier); false while it would still block.
  bool advance(LPOVERLAPPED overlapped);
  bool hasParked(LPOVERLAPPED overlapped);

 private:
  void advanceLocked();

  SignalState state;
  std::mutex ioLock;
  std::unique_ptr<PendingIo> parked;
  // Whether `parked` holds an operation, written under ioLock and read without
  // it: an event that never has one (a shared interrupt event) is tested by
  // every waiting thread without their meeting in ioLock.
  std::atomic<bool> hasParkedIo{false};
};

}  // namespace postern::platform
