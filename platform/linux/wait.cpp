#include <poll.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/handle.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/io_target.h"
#include "platform/linux/kernel_object.h"

namespace postern::platform {

void PollOnce(const std::vector<PollTarget>& targets, int timeoutMs) {
  std::vector<pollfd> fds;
  fds.reserve(targets.size());
  bool unwatched = false;
  for (const auto& target : targets) {
    if (target.fd >= 0) {
      fds.push_back({target.fd, target.events, 0});
    } else if (target.events != 0) {
      unwatched = true;
    }
  }
  // An object that could not get its descriptor (the process is out of them)
  // cannot wake the poll: it is looked at again every few milliseconds instead,
  // so that a wait on it still ends when it is signalled.
  constexpr int kUnwatchedPollMs = 10;
  if (unwatched && (timeoutMs < 0 || timeoutMs > kUnwatchedPollMs)) timeoutMs = kUnwatchedPollMs;
  // An interrupted poll returns early; callers re-check their objects and
  // poll again with what is left of their time-out.
  poll(fds.data(), fds.size(), timeoutMs);
}

}  // namespace postern::platform

using namespace postern::platform;

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (waitAll) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  // Shared references keep each object alive for the whole wait, even if another thread closes its
  // handle.
  std::vector<std::shared_ptr<KernelObject>> records;
  records.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto record = LookupHandle(objects[i]);
    if (!record || !record->waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    records.push_back(std::move(record));
  }

  using Clock = std::chrono::steady_clock;
  const bool forever = milliseconds == INFINITE;
  // A fixed end point, so that early wake-ups do not lengthen the wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
  std::vector<PollTarget> targets;
  for (;;) {
    // Checked before the time-out, so a wait of 0 ms still sees a signalled object. If several are
    // signalled, the lowest index is returned.
    for (DWORD i = 0; i < count; ++i) {
      if (records[i]->isSignalled()) return WAIT_OBJECT_0 + i;
    }
    int timeoutMs = -1;
    if (!forever) {
      // Rounded up: with 0.4 ms left, rounding down would give 0 and end the wait too soon.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return WAIT_TIMEOUT;
      timeoutMs = static_cast<int>(left);
    }
    targets.clear();
    for (auto& record : records) record->pollTargets(targets);
    PollOnce(targets, timeoutMs);
    // Runs after each poll, whatever its outcome, to balance the watches begun by pollTargets().
    for (auto& record : records) record->pollDone();
  }
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
