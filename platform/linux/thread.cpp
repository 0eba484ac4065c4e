#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "platform/error.h"
#include "platform/extensions.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/io_target.h"
#include "platform/linux/kernel_object.h"
#include "platform/linux/signal_state.h"
#include "platform/thread.h"

namespace postern::platform {
namespace {

class ThreadObject : public KernelObject {
 public:
  ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID parameter) : start(start), parameter(parameter) {}

  bool waitable() const override { return true; }
  void pollTargets(std::vector<PollTarget>& targets) override {
    // -1 when no eventfd could be made: the poll then looks again soon.
    targets.push_back({finished.watch(), POLLIN});
  }
  void pollDone() override { finished.unwatch(); }
  bool isSignalled() override { return finished.peek(); }

  const LPTHREAD_START_ROUTINE start;
  const LPVOID parameter;
  // Holds STILL_ACTIVE until the routine returns, so a routine that returns that same value still
  // looks as if it were running.
  std::atomic<DWORD> exitCode{STILL_ACTIVE};
  std::atomic<DWORD> threadId{0};
  SignalState started{true, false};
  // Manual reset: the end of a thread stays visible to every later wait, not just to the first.
  SignalState finished{true, false};
};

void* ThreadMain(void* argument) {
  // The thread holds its own reference: the record must outlive a handle
  // that is closed while the thread still runs.
  std::shared_ptr<ThreadObject> self(*static_cast<std::shared_ptr<ThreadObject>*>(argument));
  delete static_cast<std::shared_ptr<ThreadObject>*>(argument);
  self->threadId = static_cast<DWORD>(syscall(SYS_gettid));
  self->started.set();
  const DWORD code = self->start(self->parameter);
  // Must come before finished is set, or a woken waiter could still read STILL_ACTIVE.
  self->exitCode = code;
  self->finished.set();
  return nullptr;
}

std::atomic<bool> failThreadCreation{false};

}  // namespace
}  // namespace postern::platform

using namespace postern::platform;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (start == nullptr || (creationFlags & CREATE_SUSPENDED) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (failThreadCreation) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto record = std::make_shared<ThreadObject>(start, parameter);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Nobody joins the thread; its end is learned from finished, and the system frees its stack by
  // itself.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) {
    // pthread_attr_setstacksize refuses less than the minimum, so small requests are raised to it;
    // zero keeps the default size.
    const SIZE_T minimum = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attributes, stackSize < minimum ? minimum : stackSize);
  }
  // pthread_create passes a single pointer, so the reference travels on the heap. ThreadMain
  // deletes it once the thread starts; if none starts, the error branch below does.
  auto* handover = new std::shared_ptr<ThreadObject>(record);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, ThreadMain, handover);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete handover;
    SetLastError(error == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : Win32ErrorFromErrno(error));
    return nullptr;
  }
  // The id is the kernel's thread id, known once the thread runs. Only a
  // caller that asks for it waits: on a busy machine a new thread may wait
  // a while for its first turn, and an accept loop should not.
  if (threadId) {
    while (!record->started.peek()) {
      // watch() brings the eventfd in line with the flag, so a start that falls between peek() and
      // the poll still wakes it. The loop is for polls that return early.
      std::vector<PollTarget> targets{{record->started.watch(), POLLIN}};
      PollOnce(targets, -1);
      record->started.unwatch();
    }
    *threadId = record->threadId;
  }
  return RegisterHandle(record);
}

HANDLE GetCurrentThread() { return CurrentThreadPseudoHandle(); }

DWORD GetCurrentThreadId() {
  // Asked of the kernel once per thread, then kept.
  thread_local const auto id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto record = LookupHandleAs<ThreadObject>(thread);
  if (!record) return Fail(ERROR_INVALID_HANDLE);
  if (exitCode == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *exitCode = record->exitCode;
  return TRUE;
}

void SetThreadCreationFailureForTesting(BOOL fail) { failThreadCreation = fail != FALSE; }
