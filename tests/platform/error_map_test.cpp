#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/error.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/retry.h"

namespace {

using postern::platform::Win32ErrorFromErrno;

TEST(ErrorMap, ErrnoValuesBecomeTheirWin32Codes) {
  const struct {
    int error;
    DWORD expected;
  } cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EBADF, ERROR_INVALID_HANDLE},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {ESRCH, ERROR_INVALID_PARAMETER},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EEXIST, ERROR_FILE_EXISTS},
      {EPIPE, ERROR_NO_DATA},
      {ECONNRESET, ERROR_BROKEN_PIPE},
      {ETIMEDOUT, ERROR_TIMEOUT},
      {ENOSPC, ERROR_DISK_FULL},
      {EHOSTDOWN, ERROR_GEN_FAILURE},  // not in the table
      {123456, ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Win32ErrorFromErrno(c.error), c.expected);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(postern::platform::FailFromErrno(c.error));
    EXPECT_EQ(GetLastError(), c.expected);
  }
}

TEST(ErrorMap, LastErrorIsPerThread) {
  SetLastError(ERROR_PIPE_BUSY);
  DWORD seen = 1;
  std::thread([&] {
    seen = GetLastError();
    SetLastError(ERROR_BROKEN_PIPE);
  }).join();
  EXPECT_EQ(seen, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
}

TEST(ErrorMap, RetryAfterSignalRepeatsOnlyInterruptedCalls) {
  int calls = 0;
  const int result = postern::platform::RetryAfterSignal([&] {
    errno = ++calls < 3 ? EINTR : EAGAIN;
    return calls < 4 ? -1 : 0;
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
