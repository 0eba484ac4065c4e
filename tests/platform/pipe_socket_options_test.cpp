// A pipe socket whose options cannot be set is never used: without SO_PASSCRED
// an empty packet could not be told from the end of stream. setsockopt is
// replaced in this program so that one option can be made to fail.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "tests/platform/temp_pipe_dir.h"
#include "tests/support/OpenDescriptors.h"

namespace {

std::atomic<int> failingOption{-1};

}  // namespace

extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t length) noexcept {
  if (level == SOL_SOCKET && name == failingOption.load()) {
    errno = ENOPROTOOPT;
    return -1;
  }
  using Real = int (*)(int, int, int, const void*, socklen_t);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setsockopt"));
  return real(fd, level, name, value, length);
}

namespace {

using postern::testing::OpenDescriptors;
using PipeSocketOptions = TempPipeDir;

HANDLE Serve(const char* path) {
  return CreateNamedPipeA(path, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                          PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

HANDLE Open(const char* path) {
  const auto wide = Wide(path);
  return CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST_F(PipeSocketOptions, AFailedOptionFailsTheSocketThatNeedsIt) {
  for (int option : {SO_PASSCRED, SO_SNDBUF}) {
    SCOPED_TRACE(option);
    const size_t descriptors = OpenDescriptors();

    failingOption = option;
    EXPECT_EQ(Serve("\\\\.\\pipe\\options"), INVALID_HANDLE_VALUE) << "the first instance";
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    EXPECT_FALSE(exists("options"));
    failingOption = -1;

    HANDLE server = Serve("\\\\.\\pipe\\options");
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    failingOption = option;
    EXPECT_EQ(Open("\\\\.\\pipe\\options"), INVALID_HANDLE_VALUE) << "the client end";
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);

    // The server end of a connection: dropped, and the instance waits on.
    failingOption = -1;
    HANDLE client = Open("\\\\.\\pipe\\options");
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    failingOption = option;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    EXPECT_FALSE(ConnectNamedPipe(server, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    failingOption = -1;
    EXPECT_FALSE(PeekNamedPipe(client, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);

    for (HANDLE handle : {client, event, server}) CloseHandle(handle);
    EXPECT_TRUE(vanishes("options"));  // with the listener's socket
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

}  // namespace
