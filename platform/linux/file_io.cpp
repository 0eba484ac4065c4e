// The file calls, on pipe ends and plain files alike.
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/file_object.h"
#include "platform/linux/pipe_end.h"
#include "platform/linux/wide_text.h"
#include "platform/pipe.h"
#include "text/Utf.h"

using namespace postern::platform;

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  auto target = LookupHandleAs<IoTarget>(file);
  if (!target) return Fail(ERROR_INVALID_HANDLE);
  // A null buffer is accepted only for a transfer of zero bytes.
  if (buffer == nullptr && bytesToRead != 0) return Fail(ERROR_INVALID_PARAMETER);
  return RunIo(target, IoKind::Read, buffer, bytesToRead, bytesRead, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  auto target = LookupHandleAs<IoTarget>(file);
  if (!target) return Fail(ERROR_INVALID_HANDLE);
  if (buffer == nullptr && bytesToWrite != 0) return Fail(ERROR_INVALID_PARAMETER);
  // Reads and writes share one routine that takes a writable pointer, hence the cast; the Write
  // kind tells it the direction.
  return RunIo(target, IoKind::Write, const_cast<LPVOID>(buffer), bytesToWrite, bytesWritten, overlapped);
}

BOOL FlushFileBuffers(HANDLE file) {
  auto target = LookupHandleAs<IoTarget>(file);
  if (!target) return Fail(ERROR_INVALID_HANDLE);
  // A pipe's packets are in the peer's queue once written, and stay readable
  // there after this end closes, so there is nothing to wait for.
  if (auto plain = std::dynamic_pointer_cast<FileObject>(target)) return plain->flush();
  return TRUE;
}

DWORD GetFileType(HANDLE file) {
  auto target = LookupHandleAs<IoTarget>(file);
  if (!target) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  // Clearing the last error lets a caller tell a type of FILE_TYPE_UNKNOWN from a failure, which
  // returns the same value.
  SetLastError(ERROR_SUCCESS);
  return target->fileType();
}

DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
  auto plain = LookupHandleAs<FileObject>(file);
  if (!plain) {
    // The second lookup separates two failures: a live handle to something other than a plain
    // file, such as a pipe, gives ERROR_INVALID_FUNCTION, and one that refers to nothing gives
    // ERROR_INVALID_HANDLE.
    SetLastError(LookupHandle(file) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  return plain->size(fileSizeHigh);
}

BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead, LPDWORD totalBytesAvail,
                   LPDWORD bytesLeftThisMessage) {
  // Only pipe ends can be peeked; a plain file's handle is refused as invalid.
  auto end = LookupHandleAs<PipeEnd>(pipe);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  return end->peek(buffer, bufferSize, bytesRead, totalBytesAvail, bytesLeftThisMessage);
}

DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size, DWORD) {
  auto plain = LookupHandleAs<FileObject>(file);
  if (!plain) {
    SetLastError(LookupHandle(file) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    return 0;
  }
  const std::string found = plain->currentPath();
  if (found.empty()) return 0;
  // The caller judges the file by this path: one that is not UTF-8 is no
  // answer, since any UTF-16 given for it would name another file.
  const std::optional<std::u16string> converted = postern::text::Utf8ToUtf16(found);
  if (!converted) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  const std::u16string& wide = *converted;
  // Too small a buffer is told the size it needs, terminator included.
  if (path == nullptr || size <= wide.size()) return static_cast<DWORD>(wide.size() + 1);
  wide.copy(path, wide.size());
  path[wide.size()] = u'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide.size());
}
