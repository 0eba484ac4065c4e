// What overlapped and blocking I/O need of a pipe end or a file: one attempt
// that never blocks, and, when it would, the descriptor to wait for.
#pragma once

#include <memory>

#include "platform/linux/kernel_object.h"

namespace postern::platform {

enum class IoKind { Read, Write, Connect };

struct IoOutcome {
  bool wouldBlock = false;
  DWORD error = 0;  // a Win32 code; 0 on success
  DWORD bytes = 0;
  PollTarget waitFor{-1, 0};

  static IoOutcome Done(DWORD error, DWORD bytes = 0) { return {false, error, bytes, {-1, 0}}; }
  static IoOutcome Blocked(int fd, short events) { return {true, 0, 0, {fd, events}}; }
};

class IoTarget : public KernelObject {
 public:
  using Tagged = IoTarget;
  static constexpr Kind kTaggedAs = kIoTarget;
  IoTarget() : KernelObject(kIoTarget) {}

  // `initial` is true for the first attempt of a call, when a connection that
  // was already there is told apart from one that arrives while waiting.
  virtual IoOutcome attempt(IoKind kind, void* buffer, DWORD count, bool initial) = 0;
  // Whether a first attempt of `kind` is expected to find nothing to do: the
  // operation then starts as a wait on `waitFor`, skipping an attempt that
  // would only cost a system call. A wrong guess costs one poll, never a
  // result: the operation is still attempted once the descriptor is ready.
  virtual bool expectsToWait(IoKind kind, PollTarget& waitFor) {
    (void)kind;
    (void)waitFor;
    return false;
  }
  virtual DWORD fileType() const = 0;
};

// The Internal value of an OVERLAPPED whose operation has not completed.
constexpr ULONG_PTR kStatusPending = 0x103;

// Runs one operation: at once, blocking (no OVERLAPPED or one without an
// event), or reported as ERROR_IO_PENDING and completed by a later wait on the
// OVERLAPPED's event or by GetOverlappedResult.
BOOL RunIo(const std::shared_ptr<IoTarget>& target, IoKind kind, void* buffer, DWORD count, LPDWORD transferred,
           LPOVERLAPPED overlapped);

// Blocks in poll until one of the targets is ready or the time-out (in ms,
// negative for none) has passed; an interrupted poll simply returns.
void PollOnce(const std::vector<PollTarget>& targets, int timeoutMs);

}  // namespace postern::platform
