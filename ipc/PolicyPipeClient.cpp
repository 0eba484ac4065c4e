/*
 * Carries one policy request to the broker's named pipe and classifies the outcome. sendRequest
 * takes the client's lock, creates the named mutex on first use, then has transact open a fresh
 * connection, exchange one message each way and close it. The last-error value links the two:
 * transact leaves it set on failure, and sendRequest reads it to choose the result code.
 */
#include "ipc/PolicyPipeClient.h"

#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/pipe.h"
#include "platform/scoped_handle.h"

namespace {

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
                     kOpenFlags, nullptr);
}

}  // namespace

// The path is built from the brokerName member, so brokerName must stay declared before path in
// the class. A null name becomes an empty one.
CPolicyPipeClient::CPolicyPipeClient(const char16_t* name)
    : brokerName(name != nullptr ? name : u""), path(u"\\\\.\\pipe\\XIPC_SRV\\" + brokerName) {
  InitializeCriticalSection(&lock);
}

CPolicyPipeClient::~CPolicyPipeClient() { DeleteCriticalSection(&lock); }

// A pipe that does not exist fails at once instead of waiting, so callers that poll must pause
// between probes.
bool CPolicyPipeClient::probe() { return WaitNamedPipeW(path.c_str(), NMPWAIT_USE_DEFAULT_WAIT) != FALSE; }

bool CPolicyPipeClient::transact(const PolicyRequest& request, PolicyReply& reply, DWORD& received) {
  ScopedHandle pipe(OpenPolicyPipe(path.c_str()));
  if (!pipe) {
    // Only a busy pipe earns a wait and a single second attempt; another client may take the freed
    // instance first, and then this request fails.
    if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(path.c_str(), kBusyWaitMs)) return false;
    pipe.reset(OpenPolicyPipe(path.c_str()));
    if (!pipe) return false;
  }
  // A client handle starts in byte-read mode, and TransactNamedPipe needs message-read mode. A
  // reply message larger than PolicyReply makes the call fail.
  DWORD mode = PIPE_READMODE_MESSAGE;
  bool ok = GetFileType(pipe.get()) == FILE_TYPE_PIPE && SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr) &&
            TransactNamedPipe(pipe.get(), const_cast<PolicyRequest*>(&request), sizeof request, &reply, sizeof reply,
                              &received, nullptr);
  // The caller reads the transaction's error, not the close's.
  DWORD error = GetLastError();
  pipe.reset();
  SetLastError(error);
  return ok;
}

uint32_t CPolicyPipeClient::sendRequest(const PolicyRequest& request, PolicyReply& reply, DWORD* replyBytes) {
  CriticalSectionLock held(lock);
  if (replyBytes != nullptr) *replyBytes = 0;
  if (path.empty()) return kNoPipeOrMutex;
  // A length of 1024 passes and 1025 is refused before the pipe is opened. The whole 1040-byte
  // structure is sent whatever the length says.
  if (request.payloadLength > PolicyRequest::kLargestPayload) return kTransactionFailed;
  if (!mutex) {
    // Named with the bare broker name, not the pipe path; owned by the first asker.
    mutex.reset(CreateMutexW(nullptr, TRUE, brokerName.c_str()));
    if (!mutex) return kNoPipeOrMutex;
  }
  DWORD received = 0;
  if (!transact(request, reply, received)) return GetLastError() == ERROR_TIMEOUT ? kTimedOut : kTransactionFailed;
  if (replyBytes != nullptr) *replyBytes = received;
  // A policy broker that closed its end without answering gave no reply at all.
  if (received == 0) return kTransactionFailed;
  return kReplyReceived;
}
