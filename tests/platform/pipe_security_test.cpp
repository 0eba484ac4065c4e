/*
 * Checks that a pipe's security descriptor decides which peers reach its server, by running real
 * clients under a second uid. Each test serves a pipe from an SDDL string, forks a client through
 * ConnectAsOtherUid and shares a socketpair with it. The client writes a byte once its attempt to
 * connect is over; the parent then looks at the server, writes a byte back and collects the exit
 * code with Reap. That order keeps a connected client in place while the parent looks. Changing
 * the uid needs root, so the fixture skips its tests for other users.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/memory.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/security.h"
#include "tests/platform/temp_pipe_dir.h"

namespace {

constexpr uid_t kOtherUid = 65534;

// Becomes kOtherUid; with `keepDacOverride` the process may still reach the
// root-only pipe directory, so that only the pipe's own check stands in its way.
bool DropToOtherUid(bool keepDacOverride) {
  // Without this flag the kernel clears the permitted set when the uids leave 0, and the capset
  // below could not bring CAP_DAC_OVERRIDE back.
  if (keepDacOverride && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return false;
  // The gids change first: once the uid is no longer 0, the process has lost the effective right
  // to change them.
  if (setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 || setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) {
    return false;
  }
  if (!keepDacOverride) return true;
  // The uid change cleared the effective set even with the permitted one kept, so the capability
  // is raised again here. Both sets are written whole, which drops the others. Version 3 takes two
  // data elements of 32 bits each.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
  return syscall(SYS_capset, &header, data) == 0;
}

// A forked client of another uid. Through CreateFileW (which refuses a pipe
// directory of another user) it exits 10 + the last error, or 0 on success.
// With `rawSocketFile` it connects to that socket file directly, as an outside
// program may, and exits 0 when the kernel accepted the connection. It exits
// 1 when it could not change its uid.
pid_t ConnectAsOtherUid(const std::string& path, const std::string& rawSocketFile, int connectedFd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (!DropToOtherUid(!rawSocketFile.empty())) _exit(1);
  int code = 0;
  if (rawSocketFile.empty()) {
    const auto wide = Wide(path);
    HANDLE pipe = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The cap keeps the sum within the 8 bits of an exit status: 110 is the highest result, and
    // access denied, 5, gives 15.
    if (pipe == INVALID_HANDLE_VALUE) code = 10 + static_cast<int>(std::min<DWORD>(GetLastError(), 100));
  } else {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, rawSocketFile.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) code = 3;
  }
  // Sent after a refused attempt too, because the parent waits for this byte before it reads the
  // outcome from the exit code.
  if (write(connectedFd, "x", 1) != 1) _exit(2);
  // Stay connected until the parent has looked.
  char byte;
  (void)read(connectedFd, &byte, 1);
  // _exit skips the exit handlers and static destructors inherited from the test process.
  _exit(code);
}

// A child ended by a signal gives 128, which no client above uses as its exit code.
int Reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

class PipeSecurity : public TempPipeDir {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another uid";
    TempPipeDir::SetUp();
  }

  HANDLE serve(const std::string& path, const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    HANDLE pipe = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 255, 4096, 4096, 0, &attributes);
    LocalFree(descriptor);
    return pipe;
  }

  mode_t socketMode(const std::string& name) {
    // The zeroed status makes a missing file come out as mode 0, which matches no expected mode.
    struct stat status {};
    lstat(file(name).c_str(), &status);
    return status.st_mode & 0777;
  }
};

TEST_F(PipeSecurity, PeerNotGrantedByTheDaclIsDroppedBeforeTheServerSeesIt) {
  const struct {
    const char* name;
    const char* sddl;
    mode_t mode;
  } pipes[] = {
      {"guarded", "D:(A;;GA;;;S-1-22-1-0)", 0600},
      // Everyone is allowed, but a deny entry names the intruder.
      {"denied", "D:(A;;GA;;;WD)(D;;GA;;;S-1-22-1-65534)", 0666},
  };
  for (const auto& p : pipes) {
    SCOPED_TRACE(p.sddl);
    const std::string path = std::string("\\\\.\\pipe\\") + p.name;
    HANDLE server = serve(path, p.sddl);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(socketMode(p.name), p.mode);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    // The connect is pending before a client starts, so admitting one would signal the event.
    ASSERT_FALSE(ConnectNamedPipe(server, &overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

    const struct {
      std::string rawSocketFile;
      int exitCode;
    } intruders[] = {
        {"", 10 + static_cast<int>(ERROR_ACCESS_DENIED)},  // refused by the directory check
        {file(p.name), 0},                                 // connects, and is dropped
    };
    for (const auto& intruder : intruders) {
      SCOPED_TRACE(intruder.rawSocketFile);
      int sync[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sync), 0);
      const pid_t child = ConnectAsOtherUid(path, intruder.rawSocketFile, sync[1]);
      char byte;
      ASSERT_EQ(read(sync[0], &byte, 1), 1);
      EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT) << "the server must not see this client";
      ASSERT_EQ(write(sync[0], "x", 1), 1);
      EXPECT_EQ(Reap(child), intruder.exitCode);
      close(sync[0]);
      close(sync[1]);
    }

    // The connect started before both refused clients is still pending, and a permitted client
    // must now complete it.
    const auto wide = Wide(path);
    HANDLE own = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(own, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    ULONG pid = 0;
    ASSERT_TRUE(GetNamedPipeClientProcessId(server, &pid));
    EXPECT_EQ(pid, GetCurrentProcessId());
    for (HANDLE h : {own, server, event}) CloseHandle(h);
  }
}

TEST_F(PipeSecurity, PeerGrantedByTheDaclIsAdmitted) {
  const std::string path = "\\\\.\\pipe\\shared";
  HANDLE server = serve(path, "D:(A;;GA;;;S-1-22-1-0)(A;;GRGW;;;S-1-22-1-65534)");
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(socketMode("shared"), 0666u) << "the file's mode follows the grant";
  int sync[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sync), 0);
  const pid_t child = ConnectAsOtherUid(path, file("shared"), sync[1]);
  // The child may connect before or after this call. An early one gives FALSE with
  // ERROR_PIPE_CONNECTED, which is a success too.
  if (!ConnectNamedPipe(server, nullptr)) {
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  }
  ULONG pid = 0;
  ASSERT_TRUE(GetNamedPipeClientProcessId(server, &pid));
  EXPECT_EQ(pid, static_cast<ULONG>(child));
  // The child is released only after its pid was read from the live connection.
  ASSERT_EQ(write(sync[0], "x", 1), 1);
  EXPECT_EQ(Reap(child), 0);
  close(sync[0]);
  close(sync[1]);
  CloseHandle(server);
}

}  // namespace
