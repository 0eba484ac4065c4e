/*
 * Checks the translation from errno to Win32 last-error codes at several levels. Real CreateFileW
 * calls are made to fail in the kernel and the code they leave is compared, then the mapping
 * function and its failing wrapper are called directly with values they do not know. The last two
 * tests cover what the mapping relies on: a last error kept per thread, and a retry loop that
 * stops at the first errno other than EINTR.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/retry.h"
#include "platform/pipe.h"
#include "tests/support/TempFolder.h"

namespace {

using postern::platform::Win32ErrorFromErrno;

// Widens byte by byte without decoding UTF-8, so it suits ASCII paths only.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

HANDLE Open(const std::string& path, DWORD access, DWORD disposition) {
  return CreateFileW(Wide(path).c_str(), access, 0, nullptr, disposition, 0, nullptr);
}

// Real calls that fail in the kernel report the Win32 code Windows gives for
// the same failure, through the one errno mapping.
TEST(ErrorMap, FailingCallsReportTheirWin32Codes) {
  const postern::testing::TempFolder folder("postern-error-map");
  const std::string file = folder.file("file");
  std::ofstream(file) << "x";
  const struct {
    const char* what;
    std::string path;
    DWORD access;
    DWORD disposition;
    DWORD expected;
  } cases[] = {
      {"missing file (ENOENT)", folder.file("missing"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"below a regular file (ENOTDIR)", file + "/inside", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"CREATE_NEW of an existing file (EEXIST)", file, GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
      {"a directory for writing (EISDIR)", folder.path(), GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"a name longer than a file system allows (ENAMETOOLONG)", folder.file(std::string(300, 'n')), GENERIC_READ,
       OPEN_EXISTING, ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared first, so a code left by the previous case cannot pass for this one.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Open(c.path, c.access, c.disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.expected);
  }
}

TEST(ErrorMap, UnknownErrnoValuesBecomeGeneralFailure) {
  for (int unknown : {EHOSTDOWN, 123456, -1}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(Win32ErrorFromErrno(unknown), ERROR_GEN_FAILURE);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(postern::platform::FailFromErrno(unknown));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  }
}

TEST(ErrorMap, LastErrorIsPerThread) {
  SetLastError(ERROR_PIPE_BUSY);
  // Starts nonzero, so the zero expected below can only have been stored by the new thread.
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
    // Calls 1 and 2 fail with EINTR and are repeated; call 3 fails with EAGAIN and must be the
    // last. A fourth call would return 0, so retrying too often changes both the result and the
    // count.
    errno = ++calls < 3 ? EINTR : EAGAIN;
    return calls < 4 ? -1 : 0;
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
