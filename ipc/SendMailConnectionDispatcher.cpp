#include "ipc/SendMailConnectionDispatcher.h"

#include <string>

#include "foundation/Exceptions.h"
#include "foundation/SecurityUtils.h"
#include "ipc/ServerContext.h"
#include "platform/error.h"
#include "platform/event.h"
#include "platform/extensions.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace {

constexpr DWORD kOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
constexpr DWORD kPipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;
constexpr DWORD kBufferSize = 4096;
// While every instance is in use the loop wakes when a channel closes its pipe.
// A channel whose request handling failed leaves its pipe to the reaper, which
// closes it once the client has gone; nothing signals that moment, so the loop
// also reaps at this interval.
constexpr DWORD kReapIntervalMs = 250;

}  // namespace

CSendMailConnectionDispatcher::CSendMailConnectionDispatcher(const char* pipeName, const char* clientProcessIdText,
                                                             CServerContext* context)
    : context(context), pipePath("\\\\.\\pipe\\"), clientProcessIdText(clientProcessIdText) {
  pipePath.appendText(pipeName);
}

CSendMailConnectionDispatcher::~CSendMailConnectionDispatcher() { dropInstance(); }

void CSendMailConnectionDispatcher::dropInstance() {
  if (!pipe) return;
  DisconnectNamedPipe(pipe.get());
  pipe.reset();
}

bool CSendMailConnectionDispatcher::clientEnded() const {
  return WaitForSingleObject(clientProcess.get(), 0) == WAIT_OBJECT_0;
}

bool CSendMailConnectionDispatcher::admitClient(int clientProcessId) {
  ULONG connectedId = 0;
  if (!GetNamedPipeClientProcessId(pipe.get(), &connectedId) || connectedId != static_cast<ULONG>(clientProcessId)) {
    dropInstance();
    return true;
  }
  // The peer's pid was taken when it connected. While the client process
  // still runs, no other process can hold that pid, so the peer is the client.
  if (clientEnded()) {
    dropInstance();
    return false;
  }
  // From here the instance is the subclass's, even if onConnect throws.
  onConnect(pipe.take(), context);
  return true;
}

void CSendMailConnectionDispatcher::listen() {
  const ScopedHandle connectionEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!connectionEvent) throw CMessageException("Failed to create connection");
  OVERLAPPED overlapped{};
  overlapped.hEvent = connectionEvent.get();

  SECURITY_ATTRIBUTES attributes{};
  QXSecurityUtilsWin::CLocalFreeGuard descriptorGuard(
      QXSecurityUtilsWin::InitCurrentUserSecurityAttributes(attributes));

  // Read and opened once: the pid read again after the client ended could name
  // another process that has taken it over. No process to watch (no number,
  // or none that can be opened) means no client to serve: the loop ends as if
  // it had ended.
  int clientProcessId = 0;
  clientProcessIdText.scan(CEncodedString("%d"), &clientProcessId);
  clientProcess.reset(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(clientProcessId)));
  if (!clientProcess) return;

  for (;;) {
    if (clientEnded()) return;
    pipe.reset(CreateNamedPipeA(pipePath.asAnsi(), kOpenMode, kPipeMode, PIPE_UNLIMITED_INSTANCES, kBufferSize,
                                kBufferSize, 0, &attributes));
    if (!pipe) {
      const DWORD error = GetLastError();
      if (error != ERROR_PIPE_BUSY) {
        // Said with what is wrong with which directory or name, so that the
        // user can mend it.
        const std::string reason = "Failed to create connection: " + DescribePipeFailure(pipePath.asAnsi(), error);
        throw CMessageException(reason.c_str());
      }
      // Every instance is in use. Clients that connect meanwhile wait on the
      // name, as for a busy pipe, until a channel ends and frees its instance;
      // the wait also ends when the client process does.
      onInstancesExhausted();
      const HANDLE busyWaitSet[2] = {context->channelClosedEvent.get(), clientProcess.get()};
      WaitForMultipleObjects(2, busyWaitSet, FALSE, kReapIntervalMs);
      continue;
    }

    DWORD error = ConnectNamedPipe(pipe.get(), &overlapped) ? ERROR_PIPE_CONNECTED : GetLastError();
    switch (error) {
      case ERROR_IO_PENDING: {
        const HANDLE waitSet[2] = {connectionEvent.get(), clientProcess.get()};
        DWORD result = WaitForMultipleObjects(2, waitSet, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0 + 1) return;
        // A new pass after a failed wait would leave this instance listening
        // on the same OVERLAPPED; the loop ends instead.
        if (result != WAIT_OBJECT_0) throw CMessageException("Failed to create connection");
        if (!admitClient(clientProcessId)) return;
        break;
      }
      case ERROR_PIPE_CONNECTED:
        if (!admitClient(clientProcessId)) return;
        break;
      case ERROR_NO_DATA:
        // A client that connected and closed at once costs its instance only.
        dropInstance();
        break;
      default:
        throw CMessageException("Failed to create connection");
    }
    ResetEvent(connectionEvent.get());
  }
}
