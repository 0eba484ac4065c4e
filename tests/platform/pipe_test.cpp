/*
 * Runs the Win32 calls for named pipes and files against Unix packet sockets and real files in a
 * temporary directory. A pipe test serves a name, opens it as a client and passes the server end
 * through ConnectNamedPipe before data moves, either within one process or with a forked child
 * that reports the failed step as its exit status. The directory comes from POSTERN_PIPE_DIR, so a
 * test can point the calls elsewhere by changing the environment. Expected failures are checked by
 * the last error, which has to be read before another call replaces it. The closing tests use the
 * same handle calls on plain files, odd paths and files that must not open.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/event.h"
#include "platform/extensions.h"
#include "platform/handle.h"
#include "platform/linux/pipe_listener.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "tests/platform/temp_pipe_dir.h"

namespace {

constexpr DWORD kServerOpen = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
constexpr DWORD kServerMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;

// The first instance of a name sets the limit that later ones are held to, so tests of the limit
// pass the same number each time.
HANDLE Serve(const std::string& path, DWORD maxInstances = PIPE_UNLIMITED_INSTANCES) {
  return CreateNamedPipeA(path.c_str(), kServerOpen, kServerMode, maxInstances, 4096, 4096, 0, nullptr);
}

HANDLE Open(const std::string& path) {
  const auto wide = Wide(path);
  return CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool Write(HANDLE pipe, const std::string& data) {
  DWORD written = 0;
  return WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == data.size();
}

// Both the return value and the error are kept, because ERROR_MORE_DATA comes with FALSE and yet
// with data that counts.
struct ReadResult {
  BOOL ok;
  DWORD error;
  std::string data;
};

ReadResult Read(HANDLE pipe, DWORD size) {
  std::string buffer(size, '\0');
  DWORD read = 0;
  // Clears what an earlier call left, so that an error reported below was set by this read.
  SetLastError(ERROR_SUCCESS);
  const BOOL ok = ReadFile(pipe, buffer.data(), size, &read, nullptr);
  // Done for failed reads as well: 4 bytes asked of "0123456789" give FALSE, ERROR_MORE_DATA and
  // the data "0123".
  buffer.resize(read);
  return {ok, ok ? ERROR_SUCCESS : GetLastError(), buffer};
}

// A server instance and a client connected to it.
struct Connection {
  HANDLE server = INVALID_HANDLE_VALUE;
  HANDLE client = INVALID_HANDLE_VALUE;
  // The name is served before it is opened, since a client cannot open a name that nobody has
  // made. The client is then already there when ConnectNamedPipe runs, so ERROR_PIPE_CONNECTED is
  // the expected answer. ADD_FAILURE is used because the ASSERT macros return from the function,
  // which a constructor does not allow.
  explicit Connection(const std::string& path) {
    server = Serve(path);
    client = Open(path);
    if (!ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) ADD_FAILURE() << GetLastError();
  }
  // A test that closes an end itself sets the member to INVALID_HANDLE_VALUE, so that the same
  // handle is not closed twice.
  ~Connection() {
    CloseHandle(client);
    CloseHandle(server);
  }
};

// Runs `child` in a forked process and returns its exit status.
template <typename Body>
pid_t Fork(Body child) {
  // The parent gets the child's pid at once and hands it to Reap for the exit status. The child
  // leaves through _exit, so it neither returns into the test nor runs exit handlers inherited
  // from the parent.
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // 128 stands for a child that was ended by a signal; the bodies in these tests return 0 to 4, so
  // the two cannot be confused.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

using Pipe = TempPipeDir;

TEST_F(Pipe, NamesMapToOneEscapedSocketFileRemovedAfterTheLastInstance) {
  // Letters become lower case, and a byte that may not stand in the file name becomes a percent
  // sign and two hex digits: the backslash gives %5c, the space %20 and the byte 0xE9 %e9. Dot,
  // underscore, hyphen and digits stay as they are.
  const struct {
    const char* path;
    const char* file;
  } cases[] = {
      {"\\\\.\\pipe\\XIPC_SRV\\pb", "xipc_srv%5cpb"},
      {"\\\\.\\PIPE\\my pipe", "my%20pipe"},
      {"\\\\.\\pipe\\a.b_c-9\xe9", "a.b_c-9%e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HANDLE first = Serve(c.path);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE second = Serve(c.path);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    struct stat status;
    // lstat does not follow links, so a link to a socket would fail the check for a socket.
    ASSERT_EQ(lstat(file(c.file).c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    CloseHandle(first);
    EXPECT_TRUE(exists(c.file)) << "shared by the remaining instance";
    CloseHandle(second);
  }
  // The file outlasts its last instance for a while, so this waits for it to go. Checking after
  // the loop lets those periods run side by side.
  for (const auto& c : cases) EXPECT_TRUE(vanishes(c.file)) << c.file;
  // 120 characters cannot fit in the path of a Unix socket address, which holds 108 bytes on
  // Linux.
  const std::string tooLong = "\\\\.\\pipe\\" + std::string(120, 'x');
  for (const std::string& bad : {std::string("\\\\.\\pipe\\"), std::string("pipe-without-prefix"), tooLong}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Serve(bad), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
}

TEST_F(Pipe, UnsafePipeDirectoryIsRefused) {
  const std::string real = file("real");
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  const std::string link = file("link");
  // The link leads to a directory that would be accepted under its own name, so the refusal is due
  // to the link alone.
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const std::string open = file("open");
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  // Set with chmod because the mode given to mkdir is cut by the umask. 0750 opens the directory
  // to its group, which is enough for a refusal.
  chmod(open.c_str(), 0750);
  const std::string plain = file("plain");
  std::ofstream(plain) << "x";
  std::vector<std::string> unsafe = {link, open, plain};
  // Giving a directory to another user takes root, so this case is left out for an ordinary user.
  if (geteuid() == 0) {
    const std::string foreign = file("foreign");
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    unsafe.push_back(foreign);
  }
  for (const std::string& bad : unsafe) {
    SCOPED_TRACE(bad);
    // The variable is changed between calls in one process, so the directory has to be checked
    // anew for each of them.
    setenv("POSTERN_PIPE_DIR", bad.c_str(), 1);
    EXPECT_EQ(Serve("\\\\.\\pipe\\p"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open("\\\\.\\pipe\\p"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  const std::string missing = file("made");
  setenv("POSTERN_PIPE_DIR", missing.c_str(), 1);
  // Under this umask a plain mkdir with 0700 would give 0500, without the owner's write bit. The
  // 0700 expected below therefore has to be set explicitly.
  const mode_t mask = umask(0277);
  HANDLE pipe = Serve("\\\\.\\pipe\\p");
  // Put back before the assertion, which may leave the test: the umask holds for the whole
  // process.
  umask(mask);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << "a missing directory is created";
  struct stat status;
  ASSERT_EQ(stat(missing.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  CloseHandle(pipe);
}

TEST_F(Pipe, ANameOutlivesItsLastInstanceForTheNextOne) {
  const std::string path = "\\\\.\\pipe\\kept";
  const auto wide = Wide(path);
  // Makes the name with a limit of one instance and closes it at once, which starts the period in
  // which the name lives on without an instance.
  CloseHandle(Serve(path, 1));
  // Between the last instance and the next, a client finds the name and waits.
  EXPECT_TRUE(WaitNamedPipeW(wide.c_str(), 0));
  // No instance exists at this point: the connection and its first message queue on the socket
  // until the next instance takes them.
  HANDLE early = Open(path);
  ASSERT_NE(early, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(Write(early, "early"));
  // The next instance is the name's first again: its own settings hold.
  HANDLE first = CreateNamedPipeA(path.c_str(), kServerOpen | FILE_FLAG_FIRST_PIPE_INSTANCE, kServerMode, 2, 4096, 4096,
                                  0, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
  // The limit of 1 set by the closed instance would refuse this one; the new limit of 2 has to
  // hold.
  HANDLE second = Serve(path, 2);
  EXPECT_NE(second, INVALID_HANDLE_VALUE) << "two instances now";
  EXPECT_FALSE(ConnectNamedPipe(first, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED) << "the client queued meanwhile";
  EXPECT_EQ(Read(first, 16).data, "early");
  for (HANDLE h : {early, first, second}) CloseHandle(h);

  // With no next instance the name goes, and a client left queued on it ends.
  HANDLE late = Open(path);
  ASSERT_NE(late, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(vanishes("kept"));
  EXPECT_EQ(Read(late, 16).error, ERROR_BROKEN_PIPE);
  CloseHandle(late);
  EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Pipe, AProcessThatExitsTakesItsNamesAlongButNotThoseOfItsParent) {
  // Served before the fork, so the child inherits the knowledge of this name along with its own.
  HANDLE parents = Serve("\\\\.\\pipe\\parents");
  const pid_t child = fork();
  if (child == 0) {
    // exit, not _exit: the ending process removes the socket files it bound.
    HANDLE own = Serve("\\\\.\\pipe\\childs");
    exit(own == INVALID_HANDLE_VALUE ? 1 : 0);
  }
  EXPECT_EQ(Reap(child), 0);
  // Checked without waiting: the child has ended, so nothing is left that could remove the file
  // later.
  EXPECT_FALSE(exists("childs"));
  EXPECT_TRUE(exists("parents"));
  // The file alone does not prove much, so a client has to get through as well.
  HANDLE client = Open("\\\\.\\pipe\\parents");
  EXPECT_NE(client, INVALID_HANDLE_VALUE);
  CloseHandle(client);
  CloseHandle(parents);
}

TEST_F(Pipe, InstancesBeyondTheLimitAreBusy) {
  const std::string path = "\\\\.\\pipe\\limited";
  HANDLE a = Serve(path, 2);
  HANDLE b = Serve(path, 2);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Serve(path, 2), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  // The limit counts the open instances, so closing one of the two makes room for the third.
  CloseHandle(a);
  HANDLE c = Serve(path, 2);
  EXPECT_NE(c, INVALID_HANDLE_VALUE);
  CloseHandle(b);
  CloseHandle(c);
}

TEST_F(Pipe, MessagesKeepTheirBoundariesAndTheEndIsBrokenPipe) {
  Connection link("\\\\.\\pipe\\messages");
  DWORD mode = PIPE_READMODE_MESSAGE;
  ASSERT_TRUE(SetNamedPipeHandleState(link.client, &mode, nullptr, nullptr));
  EXPECT_EQ(GetFileType(link.client), FILE_TYPE_PIPE);
  EXPECT_EQ(GetFileType(link.server), FILE_TYPE_PIPE);

  // All four messages are queued before the first read, so the socket has to keep them apart, the
  // empty one included.
  ASSERT_TRUE(Write(link.client, "hello"));
  ASSERT_TRUE(Write(link.client, ""));
  ASSERT_TRUE(Write(link.client, "0123456789"));
  ASSERT_TRUE(Write(link.client, "tail"));

  DWORD available = 0, left = 0, peeked = 0;
  char first[2];
  // The numbers are about the first message, "hello", and not the whole queue: 2 bytes copied, 5
  // available, 3 left.
  ASSERT_TRUE(PeekNamedPipe(link.server, first, 2, &peeked, &available, &left));
  EXPECT_EQ(peeked, 2u);
  EXPECT_EQ(available, 5u);
  EXPECT_EQ(left, 3u);

  // The ten digits are read with buffers of 4, 3 and 64 bytes and come as "0123", "456" and "789".
  // The last piece ends the message, although the buffer had room for the next one.
  const struct {
    DWORD size;
    BOOL ok;
    DWORD error;
    const char* data;
  } reads[] = {
      {64, TRUE, ERROR_SUCCESS, "hello"},   // one packet, not more
      {64, TRUE, ERROR_SUCCESS, ""},        // the empty packet is not the end
      {4, FALSE, ERROR_MORE_DATA, "0123"},  // the rest stays for the next read
      {3, FALSE, ERROR_MORE_DATA, "456"},  {64, TRUE, ERROR_SUCCESS, "789"}, {4, TRUE, ERROR_SUCCESS, "tail"},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.data);
    const ReadResult got = Read(link.server, r.size);
    EXPECT_EQ(got.ok, r.ok);
    EXPECT_EQ(got.error, r.error);
    EXPECT_EQ(got.data, r.data);
  }

  // The client never reads this. Closing a Unix socket with unread data makes Linux report a
  // connection reset to the peer, and the server must still see that as ERROR_BROKEN_PIPE.
  ASSERT_TRUE(Write(link.server, "reply"));
  ASSERT_TRUE(Write(link.client, ""));
  CloseHandle(link.client);
  link.client = INVALID_HANDLE_VALUE;
  // The waiting message is empty, so the peek has no bytes to show and reports the end, while the
  // read below still gets the message first.
  EXPECT_FALSE(PeekNamedPipe(link.server, nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_EQ(Read(link.server, 8).error, ERROR_SUCCESS) << "a packet written before the close is still read";
  EXPECT_EQ(Read(link.server, 8).error, ERROR_BROKEN_PIPE);
  EXPECT_FALSE(Write(link.server, "x"));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
}

// The counterpart to message mode: a buffer that is too short is a plain success, and the next
// read goes on with the remaining 2 of 6 bytes.
TEST_F(Pipe, ByteReadModeReturnsPartialPacketsWithoutMoreData) {
  Connection link("\\\\.\\pipe\\bytes");
  ASSERT_TRUE(Write(link.server, "abcdef"));
  const ReadResult head = Read(link.client, 4);  // clients start in byte read mode
  EXPECT_TRUE(head.ok);
  EXPECT_EQ(head.data, "abcd");
  EXPECT_EQ(Read(link.client, 4).data, "ef");
}

TEST_F(Pipe, ConnectReportsEarlyClientsAndClientsThatAlreadyLeft) {
  const std::string path = "\\\\.\\pipe\\early";
  HANDLE server = Serve(path);
  HANDLE client = Open(path);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  // The client was there first, so the call does not pend even with an OVERLAPPED and there is no
  // event to wait for.
  EXPECT_FALSE(ConnectNamedPipe(server, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  ULONG pid = 0;
  ASSERT_TRUE(GetNamedPipeClientProcessId(server, &pid));
  // Both ends belong to this process, so its own id is the right answer; the forked client below
  // checks a foreign one.
  EXPECT_EQ(pid, GetCurrentProcessId());

  HANDLE second = Serve(path);
  HANDLE gone = Open(path);
  // The client leaves before its connection is accepted. The second instance still takes that
  // connection and reports it as ended, with ERROR_NO_DATA, instead of waiting for another client.
  CloseHandle(gone);
  EXPECT_FALSE(ConnectNamedPipe(second, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  // Asked again, an instance reports the state of the connection it holds.
  const struct {
    HANDLE instance;
    DWORD error;
  } again[] = {{server, ERROR_PIPE_CONNECTED}, {second, ERROR_NO_DATA}};
  for (const auto& a : again) {
    EXPECT_FALSE(ConnectNamedPipe(a.instance, &overlapped));
    EXPECT_EQ(GetLastError(), a.error);
  }
  for (HANDLE h : {server, client, second, event}) CloseHandle(h);
}

TEST_F(Pipe, PendingConnectCompletesWhenItsEventIsWaitedOn) {
  const std::string path = "\\\\.\\pipe\\pending-connect";
  HANDLE server = Serve(path);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  ASSERT_FALSE(ConnectNamedPipe(server, &overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  HANDLE client = INVALID_HANDLE_VALUE;
  // The client comes from another thread so that it can arrive while this one is in the wait.
  std::thread connector([&] { client = Open(path); });
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  // Joined before `client` is used, because the other thread writes it.
  connector.join();
  DWORD transferred = 7;
  EXPECT_TRUE(GetOverlappedResult(server, &overlapped, &transferred, FALSE));
  ASSERT_TRUE(Write(client, "ping"));
  EXPECT_EQ(Read(server, 16).data, "ping");
  for (HANDLE h : {server, client, event}) CloseHandle(h);
}

TEST_F(Pipe, PendingReadEndsWithWhicheverEventIsFirst) {
  Connection link("\\\\.\\pipe\\pending-read");
  HANDLE io = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE interrupt = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE set[2] = {io, interrupt};
  OVERLAPPED overlapped{};
  overlapped.hEvent = io;
  // The pending read fills this later, so it has to outlive the operation.
  char buffer[16] = {};
  DWORD read = 0;
  ASSERT_FALSE(ReadFile(link.server, buffer, sizeof buffer, &read, &overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

  std::thread interrupter([&] { SetEvent(interrupt); });
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  interrupter.join();
  // Asking without waiting neither completes nor cancels the read: the same operation delivers
  // "late" below.
  EXPECT_FALSE(GetOverlappedResult(link.server, &overlapped, &read, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

  ASSERT_TRUE(Write(link.client, "late"));
  // The interrupt event is manual-reset and still set from before, so both handles are ready at
  // this point.
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, INFINITE), WAIT_OBJECT_0) << "both ready: the lower index wins";
  ASSERT_TRUE(GetOverlappedResult(link.server, &overlapped, &read, TRUE));
  EXPECT_EQ(std::string(buffer, read), "late");

  // Completed by GetOverlappedResult alone, and a peer's end as the result.
  ASSERT_FALSE(ReadFile(link.server, buffer, sizeof buffer, &read, &overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  std::thread closer([&] { CloseHandle(link.client); });
  EXPECT_FALSE(GetOverlappedResult(link.server, &overlapped, &read, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  closer.join();
  // Set after the join, so that the destructor of `link` does not close the handle again.
  link.client = INVALID_HANDLE_VALUE;
  CloseHandle(io);
  CloseHandle(interrupt);
}

// A read that follows the end's own write may go straight to waiting (the
// peer is usually still answering); what is already in the socket is still
// what the wait delivers, and what is held back from a longer message is read
// at once, since no wait on the socket would show it.
TEST_F(Pipe, AReadAfterTheEndsOwnWriteFindsWhatIsAlreadyThere) {
  Connection link("\\\\.\\pipe\\read-after-write");
  HANDLE io = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct Outcome {
    std::string data;
    bool pending = false;
  };
  // Reads with an OVERLAPPED and sees the operation through, noting whether it had to pend. A
  // timeout or a failed result becomes empty data, so a read that misses its message fails the
  // comparison instead of hanging the test.
  const auto overlappedRead = [&](DWORD size) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = io;
    Outcome outcome{std::string(size, '\0')};
    DWORD read = 0;
    if (!ReadFile(link.server, outcome.data.data(), size, &read, &overlapped) && GetLastError() == ERROR_IO_PENDING) {
      outcome.pending = true;
      if (WaitForSingleObject(io, 1000) != WAIT_OBJECT_0 ||
          !GetOverlappedResult(link.server, &overlapped, &read, FALSE))
        read = 0;
    }
    outcome.data.resize(read);
    return outcome;
  };

  ASSERT_TRUE(Write(link.client, "answer"));
  // This write by the server's own end is what may send its next read straight to waiting.
  ASSERT_TRUE(Write(link.server, "question"));
  EXPECT_EQ(overlappedRead(16).data, "answer") << "in the socket";

  ASSERT_TRUE(Write(link.client, "0123456789"));
  // Takes 4 of the 10 bytes; the other 6 are held in this process and no longer in the socket.
  EXPECT_EQ(overlappedRead(4).data, "0123");
  ASSERT_TRUE(Write(link.server, "more?"));
  const Outcome held = overlappedRead(16);
  EXPECT_EQ(held.data, "456789");
  EXPECT_FALSE(held.pending) << "held back from the longer message";

  // The same order of writes for a read without an OVERLAPPED.
  ASSERT_TRUE(Write(link.client, "blocking"));
  ASSERT_TRUE(Write(link.server, "again"));
  EXPECT_EQ(Read(link.server, 16).data, "blocking");

  // Three messages from the server are queued for the client. Even in byte read mode one read
  // returns the first of them and does not run on into "more?".
  EXPECT_EQ(Read(link.client, 16).data, "question");
  CloseHandle(io);
}

TEST_F(Pipe, DisconnectedInstanceAndInvalidHandles) {
  Connection link("\\\\.\\pipe\\disconnect");
  ASSERT_TRUE(FlushFileBuffers(link.server));
  // From here the two ends report different errors: the server end knows that it was disconnected,
  // while the client sees a peer that is gone.
  ASSERT_TRUE(DisconnectNamedPipe(link.server));
  EXPECT_FALSE(Write(link.server, "x"));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  EXPECT_EQ(Read(link.server, 4).error, ERROR_PIPE_NOT_CONNECTED);
  EXPECT_EQ(Read(link.client, 4).error, ERROR_BROKEN_PIPE);
  EXPECT_FALSE(Write(link.client, "x"));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);

  // These are the two values that failed creating calls return: INVALID_HANDLE_VALUE for pipes and
  // files, null for events.
  for (HANDLE bad : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
    EXPECT_EQ(Read(bad, 4).error, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(Write(bad, "x"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ConnectNamedPipe(bad, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(Open("\\\\.\\pipe\\nobody"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Pipe, ForkedClientTransactsAndIsIdentifiedByPid) {
  const std::string path = "\\\\.\\pipe\\XIPC_SRV\\policy";
  HANDLE server = Serve(path);
  // The exit status names the step that failed: 1 wait, 2 open, 3 transaction, 4 wrong reply.
  const pid_t child = Fork([&] {
    const auto wide = Wide(path);
    if (!WaitNamedPipeW(wide.c_str(), NMPWAIT_USE_DEFAULT_WAIT)) return 1;
    HANDLE pipe = Open(path);
    if (pipe == INVALID_HANDLE_VALUE || GetFileType(pipe) != FILE_TYPE_PIPE) return 2;
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    char request[] = "question";
    char reply[16] = {};
    DWORD got = 0;
    // The 8 bytes are "question" without its terminating zero, which is what the server compares
    // with.
    if (!TransactNamedPipe(pipe, request, 8, reply, sizeof reply, &got, nullptr)) return 3;
    return std::string(reply, got) == "answer" ? 0 : 4;
  });
  // The child may connect before or after this call, so both outcomes are accepted.
  if (!ConnectNamedPipe(server, nullptr)) {
    ASSERT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  }
  ULONG pid = 0;
  ASSERT_TRUE(GetNamedPipeClientProcessId(server, &pid));
  EXPECT_EQ(pid, static_cast<ULONG>(child));
  EXPECT_EQ(Read(server, 64).data, "question");
  ASSERT_TRUE(Write(server, "answer"));
  EXPECT_EQ(Reap(child), 0);
  CloseHandle(server);
}

TEST_F(Pipe, NameServedByAnotherLiveProcessIsDeniedAndStaleFilesAreReplaced) {
  // The other process may spell the pipe directory differently.
  const std::string parent = dir.substr(0, dir.rfind('/'));
  const std::string base = dir.substr(dir.rfind('/') + 1);
  // Four spellings of one directory: as it is, with trailing slashes, with a "." in the middle,
  // and relative to the parent as working directory. All must lead to the same owner of the name.
  const struct {
    std::string pipeDir;
    std::string workingDir;
  } spellings[] = {{dir, ""}, {dir + "//", ""}, {parent + "/./" + base, ""}, {base, parent}};
  int round = 0;
  for (const auto& spelling : spellings) {
    SCOPED_TRACE(spelling.pipeDir);
    const std::string path = "\\\\.\\pipe\\owned" + std::to_string(++round);
    // Two plain pipes keep the processes in step: the child reports on `ready` that it serves the
    // name, then serves it until a byte or the end comes on `release`.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = Fork([&] {
      close(release[1]);  // so that a parent that gives up ends the child too
      setenv("POSTERN_PIPE_DIR", spelling.pipeDir.c_str(), 1);
      if (!spelling.workingDir.empty() && chdir(spelling.workingDir.c_str()) != 0) return 2;
      HANDLE server = Serve(path);
      char byte = server == INVALID_HANDLE_VALUE ? 'n' : 'y';
      if (write(ready[1], &byte, 1) != 1) return 1;
      (void)read(release[0], &byte, 1);
      return 0;
    });
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    // The name belongs to a live process, so a second server is refused outright and does not
    // become another instance.
    EXPECT_EQ(Serve(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    const auto wide = Wide(path);
    EXPECT_TRUE(WaitNamedPipeW(wide.c_str(), 0)) << "served by the other process";
    ASSERT_EQ(write(release[1], "x", 1), 1);
    EXPECT_EQ(Reap(child), 0);
    // Closed in each round, so the four spellings do not pile up descriptors.
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  }

  // A socket file left by a server that is gone.
  const std::string stale = file("stale");
  // Binding creates the file, and closing the socket does not remove it. What remains is a name on
  // which nobody listens.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, stale.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  const auto staleWide = Wide("\\\\.\\pipe\\stale");
  // The file exists, so the wait runs out after its 20 ms with ERROR_SEM_TIMEOUT, while opening
  // the same name reports at once that nothing is there.
  EXPECT_FALSE(WaitNamedPipeW(staleWide.c_str(), 20));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  EXPECT_EQ(Open("\\\\.\\pipe\\stale"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE server = Serve("\\\\.\\pipe\\stale");
  EXPECT_NE(server, INVALID_HANDLE_VALUE);
  CloseHandle(server);

  // A socket file put in the place of this process's own is left when its listener goes.
  HANDLE own = Serve("\\\\.\\pipe\\replaced");
  ASSERT_NE(own, INVALID_HANDLE_VALUE);
  const std::string replaced = file("replaced");
  // Removes the listener's own file behind its back and binds another socket at the same path, so
  // the path is the same but the file is not.
  ASSERT_EQ(unlink(replaced.c_str()), 0);
  const int other = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  std::strcpy(address.sun_path, replaced.c_str());
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  CloseHandle(own);
  // Sleeps half a second past the grace period, by which time the listener would have removed its
  // file. Checking earlier would prove nothing.
  std::this_thread::sleep_for(postern::platform::kListenerGrace + std::chrono::milliseconds(500));
  EXPECT_TRUE(exists("replaced")) << "removed by a listener that did not bind it";
  close(other);
}

TEST_F(Pipe, RemoveStalePipeFreesOnlyANameNobodyServes) {
  const std::string stale = file("killed");
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, stale.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  const auto staleWide = Wide("\\\\.\\pipe\\killed");
  // Success means that the name is free, whether a file had to be removed or, as in the second
  // call, none was there.
  EXPECT_TRUE(RemoveStalePipeW(staleWide.c_str()));
  struct stat status;
  EXPECT_NE(lstat(stale.c_str(), &status), 0);
  EXPECT_TRUE(RemoveStalePipeW(staleWide.c_str())) << "nothing left is a free name";

  HANDLE server = Serve("\\\\.\\pipe\\alive");
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const auto aliveWide = Wide("\\\\.\\pipe\\alive");
  EXPECT_FALSE(RemoveStalePipeW(aliveWide.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  // A refusal must leave the file in place, or clients could no longer reach the live server.
  EXPECT_EQ(lstat(file("alive").c_str(), &status), 0);
  CloseHandle(server);
}

TEST_F(Pipe, WaitNamedPipeLeavesNoConnectionBehind) {
  const std::string path = "\\\\.\\pipe\\waited";
  const auto wide = Wide(path);
  // With no socket file the error is ERROR_FILE_NOT_FOUND, unlike the timeout for a file that
  // nobody serves.
  EXPECT_FALSE(WaitNamedPipeW(wide.c_str(), 20));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE server = Serve(path);
  EXPECT_TRUE(WaitNamedPipeW(wide.c_str(), 0));
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  // A connection left over from the wait would be taken here and reported as connected or already
  // ended. Pending shows that the queue is empty.
  EXPECT_FALSE(ConnectNamedPipe(server, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  CloseHandle(event);
  CloseHandle(server);
}

TEST_F(Pipe, PlainFilesAreReadThroughTheSameCalls) {
  const std::string path = file("attachment.bin");
  std::ofstream(path, std::ios::binary) << "contents";
  const auto wide = Wide(path);
  HANDLE handle =
      CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // Starts at 9 so that the zero expected below has to be written by the call.
  DWORD high = 9;
  EXPECT_EQ(GetFileSize(handle, &high), 8u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(GetFileType(handle), FILE_TYPE_DISK);
  EXPECT_EQ(Read(handle, 64).data, "contents");
  // The end of a file is a success with no bytes, whereas the end of a pipe is an error.
  const ReadResult end = Read(handle, 64);
  EXPECT_TRUE(end.ok);
  EXPECT_EQ(end.data, "");
  CloseHandle(handle);

  // The final path is where the file opened really is, links resolved, until its last name goes.
  const std::string target = file("final.bin");
  std::ofstream(target) << "x";
  const std::string link = file("link.bin");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const auto linkWide = Wide(link);
  handle = CreateFileW(linkWide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  char16_t small[4];
  // The return value has two meanings: with a buffer that is too small it is the size needed,
  // terminator included; on success it is the length without the terminator.
  EXPECT_EQ(GetFinalPathNameByHandleW(handle, small, 4, FILE_NAME_NORMALIZED), target.size() + 1);
  // Filled with question marks so that the comparison below also proves that the terminator was
  // written.
  std::u16string finalPath(target.size() + 1, u'?');
  EXPECT_EQ(GetFinalPathNameByHandleW(handle, finalPath.data(), static_cast<DWORD>(finalPath.size()), 0),
            target.size());
  EXPECT_EQ(finalPath, Wide(target) + u'\0');
  // The handle stays open, but the file no longer has a name to report.
  ASSERT_EQ(unlink(target.c_str()), 0);
  EXPECT_EQ(GetFinalPathNameByHandleW(handle, finalPath.data(), static_cast<DWORD>(finalPath.size()), 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  CloseHandle(handle);

  // A missing file, a path that goes through a regular file as if it were a directory, and a
  // directory itself each have their own error.
  const struct {
    std::string path;
    DWORD error;
  } failures[] = {{file("missing"), ERROR_FILE_NOT_FOUND},
                  {file("attachment.bin/below"), ERROR_PATH_NOT_FOUND},
                  {dir, ERROR_ACCESS_DENIED}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.path);
    const auto name = Wide(f.path);
    EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), f.error);
  }
}

// A path is the exact file or none: a wide path with an unpaired surrogate
// does not open the file with U+FFFD in its place, and a file whose name is
// not UTF-8 has no final path to give.
TEST_F(Pipe, APathThatIsNotWellFormedNamesNoFile) {
  // The three bytes are U+FFFD in UTF-8. A conversion that replaces what it cannot express would
  // turn the path below into exactly this name and open the wrong file.
  std::ofstream(file("twin\xEF\xBF\xBD")) << "x";
  // 0xD800 is the first half of a surrogate pair, and nothing follows it.
  const std::u16string lone = Wide(file("twin")) + char16_t{0xD800};
  EXPECT_EQ(CreateFileW(lone.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);

  const std::string opened = file("opened.bin");
  std::ofstream(opened) << "x";
  const auto wide = Wide(opened);
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // Renamed while open, so the handle now refers to a name in which the byte 0xE9 stands alone,
  // which is not valid UTF-8.
  ASSERT_EQ(rename(opened.c_str(), file("caf\xE9.bin").c_str()), 0);  // a Latin-1 name
  char16_t path[512];
  EXPECT_EQ(GetFinalPathNameByHandleW(handle, path, 512, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  CloseHandle(handle);
}

// A path that is not a regular file fails at once with ERROR_ACCESS_DENIED,
// for reading and for writing: a FIFO would block the open until its other end
// came, a device or a FIFO would never end a read.
TEST_F(Pipe, OnlyRegularFilesOpenAsFiles) {
  // No process holds the other end of this FIFO, so an open that blocks would hang the test here.
  const std::string fifo = file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string linked = file("to-fifo");
  ASSERT_EQ(symlink(fifo.c_str(), linked.c_str()), 0);
  const std::string socketFile = file("socket");
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the structure was zeroed, so the path stays
  // terminated.
  std::strncpy(address.sun_path, socketFile.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Reading, writing and the creating dispositions are mixed, because the refusal must not depend
  // on the access asked for or on whether a file could be created.
  const struct {
    const char* name;
    std::string path;
    DWORD access;
    DWORD disposition;
  } cases[] = {
      {"FIFO", fifo, GENERIC_READ, OPEN_EXISTING},
      {"FIFO for writing", fifo, GENERIC_WRITE, OPEN_EXISTING},
      {"FIFO created always", fifo, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS},
      {"link to a FIFO", linked, GENERIC_READ, OPEN_EXISTING},
      {"endless device", "/dev/zero", GENERIC_READ, OPEN_EXISTING},
      {"device for writing", "/dev/null", GENERIC_WRITE, OPEN_ALWAYS},
      {"socket", socketFile, GENERIC_READ, OPEN_EXISTING},
      {"directory for writing", dir, GENERIC_WRITE, OPEN_EXISTING},
      // Regular files whose reads the kernel makes up: one never ends.
      {"proc file that never ends", "/proc/self/pagemap", GENERIC_READ, OPEN_EXISTING},
      {"proc file of size 0", "/proc/self/status", GENERIC_READ, OPEN_EXISTING},
      {"sysfs file", "/sys/kernel/uevent_seqnum", GENERIC_READ, OPEN_EXISTING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (access(c.path.c_str(), F_OK) != 0) continue;  // no sysfs in this container
    const auto name = Wide(c.path);
    EXPECT_EQ(CreateFileW(name.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  close(listening);
}

}  // namespace
