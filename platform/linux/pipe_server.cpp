// The server side of named pipes. All instances of one name in the process
// share one listening socket (pipe_listener.h); an instance takes its
// connection with accept, so a client that connected before ConnectNamedPipe
// waits in the backlog.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/pipe_end.h"
#include "platform/linux/pipe_listener.h"
#include "platform/linux/pipe_path.h"
#include "platform/linux/retry.h"
#include "platform/linux/scoped_fd.h"
#include "platform/linux/security_descriptor.h"
#include "platform/linux/wide_text.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace postern::platform {
namespace {

// Chooses the permission bits of the socket file. A file mode cannot name single users, so one
// granted uid besides the process's own already opens the file to everybody, and connectLocked
// then checks each client's uid. With an effective uid of 1000, a list of just 1000 gives 0600,
// while 1000 and 1001 give 0666. An absent list also gives 0666, but an empty one gives 0600.
mode_t SocketMode(const std::optional<std::vector<uint32_t>>& granted, bool restricted) {
  if (!restricted) return 0600;
  if (!granted) return 0666;
  const uid_t self = geteuid();
  const bool others = std::any_of(granted->begin(), granted->end(), [&](uint32_t uid) { return uid != self; });
  return others ? 0666 : 0600;
}

// One pipe instance. It starts out Listening, becomes Connected when connectLocked takes a client,
// and goes to Disconnected through disconnect, from where the next connectLocked makes it
// Listening again. Closed is final: both methods refuse it.
class ServerPipe : public PipeEnd {
 public:
  ServerPipe(std::shared_ptr<Listener> listener, bool canRead, bool canWrite, bool messageRead)
      : PipeEnd(canRead, canWrite, messageRead), listener(std::move(listener)) {
    state = State::Listening;
  }

  // Takes the lock itself, unlike connectLocked, which relies on its caller holding it. It
  // succeeds in every state but Closed, even with no client connected.
  BOOL disconnect() {
    std::lock_guard guard(lock);
    if (state == State::Closed) return Fail(ERROR_INVALID_HANDLE);
    dropConnectionLocked();
    state = State::Disconnected;
    return TRUE;
  }

 protected:
  // `initial` tells the first try of a request from a later one. A client found by the first try
  // was there before the call, so it is reported as ERROR_PIPE_CONNECTED, or ERROR_NO_DATA if it
  // has already closed; a later try reports plain success.
  IoOutcome connectLocked(bool initial) override {
    switch (state) {
      case State::Closed:
        return IoOutcome::Done(ERROR_OPERATION_ABORTED);
      case State::Connected:
        if (!initial) return IoOutcome::Done(ERROR_SUCCESS);
        return IoOutcome::Done(peerHasClosedLocked() ? ERROR_NO_DATA : ERROR_PIPE_CONNECTED);
      default:
        break;
    }
    // Reached from Listening and Disconnected alike, which is how a disconnected instance comes
    // back into use.
    state = State::Listening;
    // Each `continue` gives up one connection, closed by its ScopedFd, and tries the next in the
    // backlog, so a refused client does not end the server's wait.
    for (;;) {
      ScopedFd accepted(RetryAfterSignal(
          [&] { return accept4(listener->fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }));
      if (!accepted) {
        // This can also follow a wake-up, when another instance sharing the listener took the
        // client first; the request then goes on waiting.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return IoOutcome::Blocked(listener->fd.get(), POLLIN);
        if (errno == ECONNABORTED) continue;
        return IoOutcome::Done(Win32ErrorFromErrno(errno));
      }
      ucred peer{};
      socklen_t length = sizeof peer;
      // The call's result has to be tested before the uid is used: `peer` starts zeroed, and uid 0
      // would read as root.
      if (getsockopt(accepted.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || !listener->admits(peer.uid)) {
        continue;  // not granted by the pipe's descriptor: dropped before the server sees it
      }
      // A connection whose socket cannot be made a pipe end is dropped: its
      // client sees a broken pipe, and the instance waits for the next one.
      if (!PrepareSocket(accepted.get())) continue;
      // The instance changes only from here on, after every check has passed, so a dropped
      // connection leaves no trace in fd or peerPid.
      fd = std::move(accepted);
      peerPid = static_cast<DWORD>(peer.pid);
      state = State::Connected;
      if (!initial) return IoOutcome::Done(ERROR_SUCCESS);
      return IoOutcome::Done(peerHasClosedLocked() ? ERROR_NO_DATA : ERROR_PIPE_CONNECTED);
    }
  }

  // Gives back what AcquireListener handed out. The shared_ptr member keeps the Listener object
  // itself alive until this instance is destroyed.
  void closedLocked() override { ReleaseListener(*listener); }

 private:
  const std::shared_ptr<Listener> listener;
};

HANDLE CreateServerPipe(const std::string& ansiName, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                        LPSECURITY_ATTRIBUTES attributes) {
  // Keeps just the two direction bits, so that flags in openMode such as
  // FILE_FLAG_FIRST_PIPE_INSTANCE cannot pass for an access mode.
  const DWORD access = openMode & PIPE_ACCESS_DUPLEX;
  if (access == 0 || maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DWORD error = ERROR_SUCCESS;
  const std::string path = PipeSocketPath(ansiName, error);
  if (path.empty()) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // Attributes without a descriptor count as no restriction, and the mode and descriptor in the
  // settings keep their defaults.
  const bool restricted = attributes != nullptr && attributes->lpSecurityDescriptor != nullptr;
  ListenerSettings settings;
  settings.maxInstances = maxInstances;
  settings.firstInstance = (openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0;
  if (restricted) {
    settings.mode = SocketMode(GrantedUids(attributes->lpSecurityDescriptor), true);
    settings.descriptor = CopyDescriptor(attributes->lpSecurityDescriptor);
  }
  std::shared_ptr<Listener> listener = AcquireListener(path, std::move(settings), error);
  if (!listener) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  const bool messageRead = (pipeMode & PIPE_READMODE_MESSAGE) != 0;
  auto instance = std::make_shared<ServerPipe>(listener, (access & PIPE_ACCESS_INBOUND) != 0,
                                               (access & PIPE_ACCESS_OUTBOUND) != 0, messageRead);
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(instance);
}

}  // namespace
}  // namespace postern::platform

using namespace postern::platform;

// A null name becomes an empty one, which PipeSocketPath refuses. The unnamed parameters, the
// buffer sizes and the default timeout, are ignored.
HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES attributes) {
  return CreateServerPipe(name ? name : "", openMode, pipeMode, maxInstances, attributes);
}

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES attributes) {
  return CreateServerPipe(Utf16ToAnsi(WideView(name)), openMode, pipeMode, maxInstances, attributes);
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  auto instance = LookupHandleAs<ServerPipe>(pipe);
  if (!instance) return Fail(ERROR_INVALID_HANDLE);
  return RunIo(instance, IoKind::Connect, nullptr, 0, nullptr, overlapped);
}

// Looks the handle up in two steps to tell an unknown handle (ERROR_INVALID_HANDLE) from one that
// is no server end (ERROR_INVALID_FUNCTION).
BOOL DisconnectNamedPipe(HANDLE pipe) {
  auto record = LookupHandle(pipe);
  if (!record) return Fail(ERROR_INVALID_HANDLE);
  auto instance = std::dynamic_pointer_cast<ServerPipe>(record);
  if (!instance) return Fail(ERROR_INVALID_FUNCTION);
  return instance->disconnect();
}

BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* clientProcessId) {
  auto end = LookupHandleAs<PipeEnd>(pipe);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  if (clientProcessId == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // For the client end itself the client is the calling process.
  *clientProcessId = std::dynamic_pointer_cast<ServerPipe>(end) ? end->peerProcessId() : GetCurrentProcessId();
  // A process id of 0 stands for no client; the caller's variable has been set to 0 by then.
  if (*clientProcessId == 0) return Fail(ERROR_PIPE_NOT_CONNECTED);
  return TRUE;
}
