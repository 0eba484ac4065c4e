#include "ipc/PolicyPipeClient.h"

#include <algorithm>
#include <chrono>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/mutex.h"
#include "platform/pipe.h"
#include "platform/scoped_handle.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kBusyWaitMs = 30000;
// The policy broker may identify the broker but not impersonate it.
constexpr DWORD kOpenFlags = SECURITY_SQOS_PRESENT | SECURITY_EFFECTIVE_ONLY | SECURITY_IDENTIFICATION;

class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CRITICAL_SECTION& section) : section(section) { EnterCriticalSection(&section); }
  ~CriticalSectionLock() { LeaveCriticalSection(&section); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION& section;
};

HANDLE OpenPolicyPipe(const char16_t* path) {
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     kOpenFlags | FILE_FLAG_OVERLAPPED, nullptr);
}

DWORD MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

// Completes one overlapped read or write that `started` began: at once, or when
// its event comes before the deadline and before the interrupt. A time-out
// fails with ERROR_TIMEOUT, an interrupt with ERROR_OPERATION_ABORTED; the
// operation left pending is dropped with its event.
bool Complete(BOOL started, HANDLE pipe, OVERLAPPED& overlapped, DWORD& transferred, Clock::time_point deadline,
              HANDLE interruptEvent) {
  if (started) return true;
  if (GetLastError() != ERROR_IO_PENDING) return false;
  const HANDLE waitSet[2] = {overlapped.hEvent, interruptEvent};
  switch (WaitForMultipleObjects(interruptEvent != nullptr ? 2 : 1, waitSet, FALSE, MillisecondsLeft(deadline))) {
    case WAIT_OBJECT_0:
      return GetOverlappedResult(pipe, &overlapped, &transferred, TRUE) != FALSE;
    case WAIT_OBJECT_0 + 1:
      SetLastError(ERROR_OPERATION_ABORTED);
      return false;
    case WAIT_TIMEOUT:
      SetLastError(ERROR_TIMEOUT);
      return false;
    default:
      return false;
  }
}

}  // namespace

CPolicyPipeClient::CPolicyPipeClient(const char16_t* name, DWORD answerTimeoutMs, HANDLE interruptEvent)
    : brokerName(name != nullptr ? name : u""),
      path(PolicyPipePath(brokerName)),
      answerTimeoutMs(answerTimeoutMs),
      interruptEvent(interruptEvent) {
  InitializeCriticalSection(&lock);
}

CPolicyPipeClient::~CPolicyPipeClient() { DeleteCriticalSection(&lock); }

// A pipe that does not exist fails at once instead of waiting, so callers that poll must pause
// between probes.
bool CPolicyPipeClient::probe() { return WaitNamedPipeW(path.c_str(), NMPWAIT_USE_DEFAULT_WAIT) != FALSE; }

bool CPolicyPipeClient::transact(const PolicyRequest& request, PolicyReply& reply, DWORD& received) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(answerTimeoutMs);
  ScopedHandle pipe(OpenPolicyPipe(path.c_str()));
  if (!pipe) {
    if (GetLastError() != ERROR_PIPE_BUSY) return false;
    if (!WaitNamedPipeW(path.c_str(), std::max<DWORD>(1, std::min(kBusyWaitMs, MillisecondsLeft(deadline))))) {
      if (GetLastError() == ERROR_SEM_TIMEOUT) SetLastError(ERROR_TIMEOUT);
      return false;
    }
    pipe.reset(OpenPolicyPipe(path.c_str()));
    if (!pipe) return false;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (GetFileType(pipe.get()) != FILE_TYPE_PIPE || !SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) {
    return false;
  }
  // Declared after the pipe, so closed before it: an operation still pending
  // on the event is dropped first.
  ScopedHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) return false;
  OVERLAPPED writing{};
  writing.hEvent = done.get();
  DWORD written = 0;
  bool ok = Complete(WriteFile(pipe.get(), &request, sizeof request, &written, &writing), pipe.get(), writing, written,
                     deadline, interruptEvent);
  if (ok) {
    OVERLAPPED reading{};
    reading.hEvent = done.get();
    ok = Complete(ReadFile(pipe.get(), &reply, sizeof reply, &received, &reading), pipe.get(), reading, received,
                  deadline, interruptEvent);
  }
  // The caller reads the transaction's error, not the close's.
  DWORD error = GetLastError();
  done.reset();
  pipe.reset();
  SetLastError(error);
  return ok;
}

uint32_t CPolicyPipeClient::sendRequest(const PolicyRequest& request, PolicyReply& reply, DWORD* replyBytes) {
  CriticalSectionLock held(lock);
  if (replyBytes != nullptr) *replyBytes = 0;
  if (path.empty()) return kNoPipeOrMutex;
  if (request.payloadLength > PolicyRequest::kLargestPayload) return kTransactionFailed;
  // A policy broker that let one question go unanswered is not waited for again.
  if (silent) return kNotAnswering;
  if (!mutex) {
    // Named with the bare broker name, not the pipe path; owned by the first asker.
    mutex.reset(CreateMutexW(nullptr, TRUE, brokerName.c_str()));
    if (!mutex) return kNoPipeOrMutex;
  }
  DWORD received = 0;
  if (!transact(request, reply, received)) {
    if (GetLastError() != ERROR_TIMEOUT) return kTransactionFailed;
    silent = true;
    return kTimedOut;
  }
  if (replyBytes != nullptr) *replyBytes = received;
  // A policy broker that closed its end without answering gave no reply at all.
  if (received == 0) return kTransactionFailed;
  return kReplyReceived;
}
