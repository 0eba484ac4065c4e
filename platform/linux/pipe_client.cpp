// The client side of named pipes, and CreateFileW, which opens either a pipe
// or a regular file.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/extensions.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/file_object.h"
#include "platform/linux/kernel_filesystem.h"
#include "platform/linux/pipe_end.h"
#include "platform/linux/pipe_path.h"
#include "platform/linux/scoped_fd.h"
#include "platform/linux/wide_text.h"
#include "platform/pipe.h"
#include "text/Utf.h"

namespace postern::platform {
namespace {

class ClientPipe : public PipeEnd {
 public:
  ClientPipe(ScopedFd connected, bool canRead, bool canWrite) : PipeEnd(canRead, canWrite, false) {
    fd = std::move(connected);
    peerPid = 0;
  }
};

HANDLE ConnectPipe(const std::string& ansiPath, DWORD desiredAccess) {
  DWORD error = ERROR_SUCCESS;
  const std::string path = PipeSocketPath(ansiPath, error);
  if (path.empty()) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ScopedFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd || !PipeEnd::PrepareSocket(fd.get())) {
    FailFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int reason = errno;
    switch (reason) {
      case ENOENT:
      case ECONNREFUSED:  // a stale socket file: nobody serves the name
        SetLastError(ERROR_FILE_NOT_FOUND);
        break;
      case EAGAIN:  // the server's backlog is full: no instance is free
        SetLastError(ERROR_PIPE_BUSY);
        break;
      default:
        FailFromErrno(reason);
    }
    return INVALID_HANDLE_VALUE;
  }
  const bool canRead = (desiredAccess & GENERIC_READ) != 0;
  const bool canWrite = (desiredAccess & GENERIC_WRITE) != 0;
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::make_shared<ClientPipe>(std::move(fd), canRead, canWrite));
}

// Only a regular file that a filesystem keeps opens as a file. The open itself
// must not wait or take over a terminal: a FIFO would block it until a writer
// came, and a device may answer in its own way, so it is made non-blocking and
// the descriptor's type decides. What is not a regular file (a directory, a
// FIFO, a device, a socket), or is one the kernel makes up as it is read (a
// file of proc or sysfs, whose size says nothing of what it yields), is a
// path one may not open as a file, as Windows opens no directory.
HANDLE OpenPlainFile(const std::string& path, DWORD desiredAccess, DWORD disposition) {
  const bool reads = (desiredAccess & GENERIC_READ) != 0;
  const bool writes = (desiredAccess & GENERIC_WRITE) != 0;
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY);
  switch (disposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  ScopedFd fd(open(path.c_str(), flags, 0666));
  if (!fd) {
    // ENXIO: a socket file, a FIFO opened for writing that nobody reads, a
    // device without its driver.
    if (errno == ENXIO) {
      SetLastError(ERROR_ACCESS_DENIED);
    } else {
      FailFromErrno();
    }
    return INVALID_HANDLE_VALUE;
  }
  struct stat status;
  if (fstat(fd.get(), &status) != 0) {
    FailFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  if (!S_ISREG(status.st_mode) || OnKernelFilesystem(fd.get())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // A file's reads and writes block as on Windows.
  const int statusFlags = fcntl(fd.get(), F_GETFL);
  if (statusFlags < 0 || fcntl(fd.get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
    FailFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::make_shared<FileObject>(fd.take()));
}

}  // namespace
}  // namespace postern::platform

using namespace postern::platform;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                   DWORD, HANDLE) {
  const std::u16string_view name = WideView(fileName);
  if (name.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::string ansi = Utf16ToAnsi(name);
  if (IsPipePath(ansi)) return ConnectPipe(ansi, desiredAccess);
  // A path that is not well-formed UTF-16 has no UTF-8 form that names it.
  const std::optional<std::string> path = postern::text::Utf16ToUtf8(name);
  if (!path) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return OpenPlainFile(*path, desiredAccess, creationDisposition);
}

BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeOut) {
  DWORD error = ERROR_SUCCESS;
  const std::string path = PipeSocketPath(Utf16ToAnsi(WideView(name)), error);
  if (path.empty()) return Fail(error);
  using Clock = std::chrono::steady_clock;
  const bool forever = timeOut == NMPWAIT_WAIT_FOREVER;
  const DWORD limit = timeOut == NMPWAIT_USE_DEFAULT_WAIT ? 50 : timeOut;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : limit);
  for (;;) {
    struct stat status;
    // As on Windows, a name that nobody has created fails at once.
    if (lstat(path.c_str(), &status) != 0) return Fail(ERROR_FILE_NOT_FOUND);
    if (S_ISSOCK(status.st_mode) && (ProcessServesPipe(path) || SocketPathIsListening(path))) return TRUE;
    if (!forever && Clock::now() >= deadline) return Fail(ERROR_SEM_TIMEOUT);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

BOOL RemoveStalePipeW(LPCWSTR name) {
  DWORD error = ERROR_SUCCESS;
  const std::string path = PipeSocketPath(Utf16ToAnsi(WideView(name)), error);
  if (path.empty()) return Fail(error);
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return TRUE;
  if (!S_ISSOCK(status.st_mode)) return Fail(ERROR_INVALID_NAME);
  if (ProcessServesPipe(path) || SocketPathIsListening(path)) return Fail(ERROR_PIPE_BUSY);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(Win32ErrorFromErrno(errno));
  return TRUE;
}

BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD, LPDWORD) {
  auto end = LookupHandleAs<PipeEnd>(pipe);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  if (mode) end->setMessageRead((*mode & PIPE_READMODE_MESSAGE) != 0);
  return TRUE;
}

BOOL TransactNamedPipe(HANDLE pipe, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                       LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  auto end = LookupHandleAs<PipeEnd>(pipe);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  // Runs to its end here; an OVERLAPPED only receives the result and its event is set.
  DWORD written = 0;
  DWORD read = 0;
  BOOL ok = RunIo(end, IoKind::Write, inBuffer, inBufferSize, &written, nullptr);
  if (ok) ok = RunIo(end, IoKind::Read, outBuffer, outBufferSize, &read, nullptr);
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (bytesRead) *bytesRead = read;
  if (overlapped) {
    overlapped->Internal = error;
    overlapped->InternalHigh = read;
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
  }
  SetLastError(error);
  return ok;
}
