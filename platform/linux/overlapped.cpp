#include <poll.h>

#include "platform/error.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/event_object.h"
#include "platform/linux/io_target.h"
#include "platform/pipe.h"

namespace postern::platform {
namespace {

IoOutcome RunBlocking(const std::shared_ptr<IoTarget>& target, IoKind kind, void* buffer, DWORD count) {
  PollTarget expected{-1, 0};
  if (target->expectsToWait(kind, expected)) PollOnce({expected}, -1);
  IoOutcome outcome = target->attempt(kind, buffer, count, true);
  while (outcome.wouldBlock) {
    PollOnce({outcome.waitFor}, -1);
    outcome = target->attempt(kind, buffer, count, false);
  }
  return outcome;
}

BOOL Report(const IoOutcome& outcome, LPDWORD transferred) {
  // Stored before the error check, so a failure such as ERROR_MORE_DATA still reports its bytes.
  if (transferred) *transferred = outcome.bytes;
  if (outcome.error != ERROR_SUCCESS) return Fail(outcome.error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL Pend(const std::shared_ptr<Event>& event, PendingIo io, LPDWORD transferred) {
  io.overlapped->Internal = kStatusPending;
  io.overlapped->InternalHigh = 0;
  if (transferred) *transferred = 0;
  event->park(std::move(io));
  return Fail(ERROR_IO_PENDING);
}

}  // namespace

BOOL RunIo(const std::shared_ptr<IoTarget>& target, IoKind kind, void* buffer, DWORD count, LPDWORD transferred,
           LPOVERLAPPED overlapped) {
  std::shared_ptr<Event> event;
  if (overlapped && overlapped->hEvent) {
    event = LookupHandleAs<Event>(overlapped->hEvent);
    if (!event) return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!event) {
    // Without an event nothing could complete the operation later, so it
    // runs to its end here.
    const IoOutcome outcome = RunBlocking(target, kind, buffer, count);
    if (overlapped) {
      overlapped->Internal = outcome.error;
      overlapped->InternalHigh = outcome.bytes;
    }
    return Report(outcome, transferred);
  }

  event->reset();
  PollTarget expected{-1, 0};
  if (target->expectsToWait(kind, expected)) {
    // Reported pending without a first attempt, which may be: an overlapped
    // operation either completes at once or is pending.
    return Pend(event, PendingIo{target, kind, buffer, count, overlapped, expected}, transferred);
  }
  const IoOutcome outcome = target->attempt(kind, buffer, count, true);
  if (!outcome.wouldBlock) {
    overlapped->Internal = outcome.error;
    overlapped->InternalHigh = outcome.bytes;
    if (outcome.error == ERROR_SUCCESS || outcome.error == ERROR_MORE_DATA) event->set();
    return Report(outcome, transferred);
  }
  return Pend(event, PendingIo{target, kind, buffer, count, overlapped, outcome.waitFor}, transferred);
}

}  // namespace postern::platform

using namespace postern::platform;

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
  if (overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!LookupHandleAs<IoTarget>(file)) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped->Internal == kStatusPending) {
    auto event = LookupHandleAs<Event>(overlapped->hEvent);
    if (!event || !event->hasParked(overlapped)) {
      // Its event was closed: the operation was dropped and cannot end.
      return Fail(wait ? ERROR_OPERATION_ABORTED : ERROR_IO_INCOMPLETE);
    }
    std::vector<PollTarget> targets;
    // Advancing comes before any poll, so an operation that is already able to finish succeeds
    // even without wait.
    while (!event->advance(overlapped)) {
      if (!wait) return Fail(ERROR_IO_INCOMPLETE);
      targets.clear();
      event->pollTargets(targets);
      PollOnce(targets, -1);
      event->pollDone();
    }
  }
  if (bytesTransferred) *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
  const auto error = static_cast<DWORD>(overlapped->Internal);
  if (error != ERROR_SUCCESS) return Fail(error);
  return TRUE;
}
