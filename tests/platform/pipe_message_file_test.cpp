// Messages larger than a packet: they travel as one empty packet carrying a
// sealed memory file, are read like any message (ERROR_MORE_DATA included),
// and a packet whose descriptors are anything else ends its connection
// without leaving a descriptor open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "tests/platform/temp_pipe_dir.h"
#include "tests/support/BrokenMessages.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/RawPacketSocket.h"

namespace {

using postern::testing::BrokenMessage;
using postern::testing::BrokenMessages;
using postern::testing::kAllSeals;
using postern::testing::kLargestFileMessage;
using postern::testing::MemoryFile;
using postern::testing::OpenDescriptors;
using postern::testing::RawPacketSocket;
using postern::testing::SendBrokenMessage;

constexpr size_t kMiB = size_t{1} << 20;
// Larger than any pipe socket's send buffer (at most twice 1 MiB).
constexpr size_t kBeyondAPacket = 3 * kMiB;

// Byte i is the low eight bits of (i * 131 + seed) >> 3: with seed 1 the first bytes are 0, 16 and
// 32. The sequence repeats after 2048 bytes, so bytes that are shifted by less than that, or that
// come from a message with another nearby seed, do not compare equal.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) >> 3);
  return bytes;
}

// The 4096-byte buffer sizes put no limit on a message here: the tests send several MiB through
// such an instance. The handle is opened for overlapped use, yet the tests also pass no
// OVERLAPPED, and those calls return with the finished result.
HANDLE Serve(const std::string& name) {
  const std::string path = "\\\\.\\pipe\\" + name;
  return CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

// The client end starts in byte read mode, so a test that needs message mode on it calls
// SetNamedPipeHandleState first. OPEN_EXISTING means that the name has to be served before this is
// called.
HANDLE Open(const std::string& name) {
  const auto wide = Wide("\\\\.\\pipe\\" + name);
  return CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// A client that came before the call makes ConnectNamedPipe return FALSE with
// ERROR_PIPE_CONNECTED. That is a usable connection, and the usual case here, so it counts as
// success.
bool Accept(HANDLE server) { return ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; }

// A short count is a failure too, so true means the whole message was taken. The size has to fit
// in a DWORD.
bool Write(HANDLE pipe, const std::string& data) {
  DWORD written = 0;
  return WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == data.size();
}

// The error is ERROR_SUCCESS whenever ReadFile returned TRUE, whatever an earlier call left
// behind. With ERROR_MORE_DATA the data holds the piece that did fit.
struct ReadResult {
  DWORD error;
  std::string data;
};

ReadResult Read(HANDLE pipe, size_t size) {
  std::string buffer(size, '\0');
  // Starts at zero so that a read that fails without setting a count gives empty data instead of a
  // buffer of zeros.
  DWORD read = 0;
  const BOOL ok = ReadFile(pipe, buffer.data(), static_cast<DWORD>(size), &read, nullptr);
  buffer.resize(read);
  return {ok ? ERROR_SUCCESS : GetLastError(), std::move(buffer)};
}

// A server instance and a client connected to it, both closed at the end.
struct Link {
  // A constructor cannot use the ASSERT macros, so the outcome is kept in `connected` and each
  // test asserts it before it goes on.
  explicit Link(const std::string& name) : server(Serve(name)), client(Open(name)), connected(Accept(server)) {}
  ~Link() {
    CloseHandle(client);
    CloseHandle(server);
  }
  // The order of these members matters: they are initialised as declared, so the name is served
  // before the client opens it, and the connection is accepted last.
  HANDLE server;
  HANDLE client;
  bool connected;
};

using MessageFile = TempPipeDir;

// A raw socket stands in for the client, so the test sees the packets themselves and not what
// ReadFile makes of them.
TEST_F(MessageFile, SmallMessagesStayPacketsAndLargeOnesComeAsOneSealedFile) {
  HANDLE server = Serve("wire");
  RawPacketSocket raw(file("wire"));
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(Accept(server));

  ASSERT_TRUE(Write(server, "small"));
  RawPacketSocket::Packet packet = raw.receive();
  EXPECT_EQ(packet.bytes, "small");
  EXPECT_TRUE(packet.descriptors.empty());

  const std::string large = Pattern(kBeyondAPacket, 1);
  ASSERT_TRUE(Write(server, large));
  packet = raw.receive();
  // An empty packet with a descriptor has to be told apart from the end of the stream, which would
  // also come without bytes.
  EXPECT_FALSE(packet.end);
  EXPECT_EQ(packet.bytes, "");
  ASSERT_EQ(packet.descriptors.size(), 1u);
  const int fd = packet.descriptors[0];
  // The seals are compared as a whole set: one missing seal fails the test as well as a file that
  // is not sealed at all.
  EXPECT_EQ(fcntl(fd, F_GET_SEALS), kAllSeals);
  struct stat status;
  ASSERT_EQ(fstat(fd, &status), 0);
  ASSERT_EQ(static_cast<size_t>(status.st_size), large.size());
  std::string contents(large.size(), '\0');
  EXPECT_EQ(pread(fd, contents.data(), contents.size(), 0), static_cast<ssize_t>(large.size()));
  // Compared with EXPECT_TRUE, since EXPECT_EQ would print both strings of 3 MiB on a mismatch.
  EXPECT_TRUE(contents == large);
  // The descriptor that came with the packet belongs to this process now, so the test has to close
  // it.
  close(fd);

  // What a client in another language sends: its own sealed file.
  const std::string request = Pattern(kBeyondAPacket + 7, 2);
  const int sent = MemoryFile(request);
  ASSERT_TRUE(raw.send("", {sent}));
  // The packet in flight holds its own reference to the file, so the sender can close its
  // descriptor before the server has read anything.
  close(sent);
  // The buffer is exactly as long as the message, which must give ERROR_SUCCESS and not
  // ERROR_MORE_DATA.
  const ReadResult got = Read(server, request.size());
  EXPECT_EQ(got.error, ERROR_SUCCESS);
  EXPECT_TRUE(got.data == request);
  CloseHandle(server);
}

TEST_F(MessageFile, SixtyFourMiBBothWaysBetweenProcesses) {
  const std::string request = Pattern(64 * kMiB, 3);
  const std::string reply = Pattern(64 * kMiB, 4);
  // Served before the fork, so the child finds the name at its first attempt and needs no retry.
  HANDLE server = Serve("large");
  const pid_t child = fork();
  // The exit status tells which step failed: 1 open, 2 write, 3 read, 4 wrong reply. _exit keeps
  // the child from running the exit handlers it inherited from the test program.
  if (child == 0) {
    HANDLE pipe = Open("large");
    if (pipe == INVALID_HANDLE_VALUE) _exit(1);
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    if (!Write(pipe, request)) _exit(2);
    // One spare byte in the buffer shows a reply that is too long: one extra byte makes the data
    // differ, more than one gives ERROR_MORE_DATA in message mode.
    const ReadResult got = Read(pipe, reply.size() + 1);
    _exit(got.error != ERROR_SUCCESS ? 3 : got.data != reply ? 4 : 0);
  }
  ASSERT_TRUE(Accept(server));
  // The server side overlapped, as the broker reads and writes.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  std::string buffer(request.size(), '\0');
  DWORD read = 0;
  // Whether this pends depends on how far the child has got. Both ways leave the count in `read`,
  // and the buffer has to stay in place until the read has ended.
  if (!ReadFile(server, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &overlapped)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(server, &overlapped, &read, FALSE)) << GetLastError();
  }
  EXPECT_EQ(read, request.size());
  EXPECT_TRUE(buffer == request);
  DWORD written = 0;
  // The OVERLAPPED and its event can be used again because the read is complete. This time
  // GetOverlappedResult does the waiting itself, with TRUE as its last argument.
  if (!WriteFile(server, reply.data(), static_cast<DWORD>(reply.size()), &written, &overlapped)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(GetOverlappedResult(server, &overlapped, &written, TRUE)) << GetLastError();
  }
  EXPECT_EQ(written, reply.size());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  CloseHandle(event);
  CloseHandle(server);
}

TEST_F(MessageFile, TheLargestMessagePassesBothWays) {
  Link link("largest");
  ASSERT_TRUE(link.connected);
  HANDLE server = link.server;
  HANDLE client = link.client;
  // The client is left in byte read mode and the server is in message mode, so the two rounds also
  // cover both read modes.
  for (HANDLE from : {client, server}) {
    HANDLE to = from == client ? server : client;
    SCOPED_TRACE(from == client ? "request" : "response");
    {
      // The block around this frees both copies of the message before the small one is sent.
      const std::string message = Pattern(kLargestFileMessage, 5);
      ASSERT_TRUE(Write(from, message));
      const ReadResult got = Read(to, message.size());
      EXPECT_EQ(got.error, ERROR_SUCCESS);
      EXPECT_TRUE(got.data == message);
    }
    // Still in step: a small message follows.
    ASSERT_TRUE(Write(from, "after"));
    EXPECT_EQ(Read(to, 64).data, "after");
  }
}

TEST_F(MessageFile, FileMessagesAreReadInPiecesPeekedAndTransacted) {
  Link link("pieces");
  ASSERT_TRUE(link.connected);
  HANDLE server = link.server;
  HANDLE client = link.client;
  const std::string message = Pattern(kBeyondAPacket, 6);
  ASSERT_TRUE(Write(client, message));

  char head[4];
  DWORD peeked = 0, available = 0, left = 0;
  // A peek takes nothing: of 3145728 bytes it copies 4, reports all as available and 3145724 as
  // left, and the loop below still starts at the first byte.
  ASSERT_TRUE(PeekNamedPipe(server, head, sizeof head, &peeked, &available, &left));
  EXPECT_EQ(peeked, 4u);
  EXPECT_EQ(available, message.size());
  EXPECT_EQ(left, message.size() - 4);
  EXPECT_EQ(std::string(head, 4), message.substr(0, 4));

  // Message read mode: ERROR_MORE_DATA until the last piece.
  std::string whole;
  // With 1 MiB at a time the 3 MiB message takes three reads: two end with ERROR_MORE_DATA, and
  // the third fits exactly and ends with ERROR_SUCCESS.
  for (;;) {
    ReadResult piece = Read(server, kMiB);
    whole += piece.data;
    if (piece.error != ERROR_MORE_DATA) {
      EXPECT_EQ(piece.error, ERROR_SUCCESS);
      break;
    }
    ASSERT_TRUE(PeekNamedPipe(server, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, message.size() - whole.size()) << "the rest is held for the next read";
  }
  EXPECT_TRUE(whole == message);

  // Byte read mode (a client's default): pieces without ERROR_MORE_DATA.
  ASSERT_TRUE(Write(server, message));
  const ReadResult first = Read(client, kMiB);
  EXPECT_EQ(first.error, ERROR_SUCCESS);
  EXPECT_EQ(first.data.size(), kMiB);
  // The buffer has room for 3 MiB but only the remaining 2 MiB are there.
  EXPECT_EQ(Read(client, message.size()).data.size(), message.size() - kMiB);

  // TransactNamedPipe writes one message and reads one, either of any size.
  const std::string reply = Pattern(kBeyondAPacket * 2, 7);
  // The reply needs a thread of its own, because TransactNamedPipe holds this one from the request
  // until the answer is in.
  std::thread answerer([&] {
    const ReadResult request = Read(server, message.size());
    EXPECT_TRUE(request.data == message);
    Write(server, reply);
  });
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(client, &mode, nullptr, nullptr);
  std::string answer(reply.size(), '\0');
  DWORD got = 0;
  EXPECT_TRUE(TransactNamedPipe(client, const_cast<char*>(message.data()), static_cast<DWORD>(message.size()),
                                answer.data(), static_cast<DWORD>(answer.size()), &got, nullptr));
  answerer.join();
  EXPECT_EQ(got, reply.size());
  EXPECT_TRUE(answer == reply);
}

// A packet is received straight into the reader's buffer; what does not fit
// waits for the next reads, and the messages behind it, packets or files, come
// after it whole.
TEST_F(MessageFile, APacketLongerThanTheReadIsReadInPiecesAndTheMessagesBehindItFollow) {
  HANDLE server = Serve("spill");
  RawPacketSocket raw(file("spill"));
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(Accept(server));
  // 150 KiB are 153600 bytes: small enough for one packet, longer than the first three reads below
  // together.
  const std::string packet = Pattern(150 * 1024, 8);
  const std::string inFile = Pattern(kBeyondAPacket, 9);
  // Sent beside the reads: two such packets do not fit in the send buffer at once.
  std::thread sender([&] {
    const int sealed = MemoryFile(inFile);
    EXPECT_TRUE(raw.send(packet));
    EXPECT_TRUE(raw.send("", {sealed}));
    close(sealed);
    EXPECT_TRUE(raw.send(packet));
    EXPECT_TRUE(raw.send("last"));
  });

  // The reads in order, with what each must return. The first packet is used up by 0, 4, 65536 and
  // then 88060 bytes, the file by 1 MiB and 2 MiB. The second packet is cut one byte before its
  // end, so that a single byte is held back.
  const struct {
    size_t size;
    DWORD error;
    std::string data;
  } reads[] = {
      {0, ERROR_MORE_DATA, ""},  // a zero-byte read takes the packet and leaves it all
      {4, ERROR_MORE_DATA, packet.substr(0, 4)},
      {64 * 1024, ERROR_MORE_DATA, packet.substr(4, 64 * 1024)},
      {kMiB, ERROR_SUCCESS, packet.substr(4 + 64 * 1024)},
      {kMiB, ERROR_MORE_DATA, inFile.substr(0, kMiB)},
      {kBeyondAPacket, ERROR_SUCCESS, inFile.substr(kMiB)},
      {packet.size() - 1, ERROR_MORE_DATA, packet.substr(0, packet.size() - 1)},
      {1, ERROR_SUCCESS, packet.substr(packet.size() - 1)},
      {kMiB, ERROR_SUCCESS, "last"},
  };
  size_t step = 0;
  for (const auto& r : reads) {
    SCOPED_TRACE(step++);
    const ReadResult got = Read(server, r.size);
    EXPECT_EQ(got.error, r.error);
    EXPECT_TRUE(got.data == r.data) << got.data.size() << " bytes";
    if (r.error == ERROR_MORE_DATA) {
      DWORD available = 0;
      ASSERT_TRUE(PeekNamedPipe(server, nullptr, 0, nullptr, &available, nullptr));
      EXPECT_GT(available, 0u) << "the rest is held for the next read";
    }
  }
  // Joined after the reads: the sender may be blocked on a full socket until they make room.
  sender.join();
  CloseHandle(server);
}

TEST_F(MessageFile, AnOverlappedWriteThatPendsSendsItsFileOnceTheQueueDrains) {
  Link link("pending");
  ASSERT_TRUE(link.connected);
  HANDLE server = link.server;
  HANDLE client = link.client;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  const std::string filler(64 * 1024, 'f');
  int fillers = 0;
  DWORD written = 0;
  while (WriteFile(server, filler.data(), static_cast<DWORD>(filler.size()), &written, &overlapped)) ++fillers;
  // The write that pends is not counted, so `fillers` is the number of messages the client will
  // find in its queue.
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  CloseHandle(event);  // drops the filler that would block, unsent

  // The old OVERLAPPED belonged to the dropped write, so the next one starts from a cleared
  // structure and a new event.
  event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  overlapped = OVERLAPPED{};
  overlapped.hEvent = event;
  const std::string message = Pattern(kBeyondAPacket, 8);
  ASSERT_FALSE(WriteFile(server, message.data(), static_cast<DWORD>(message.size()), &written, &overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  // The client has to drain the queue before the wait below: both run on this thread, and nothing
  // else would make room for the file.
  for (int i = 0; i < fillers; ++i) ASSERT_EQ(Read(client, filler.size()).data.size(), filler.size());
  ASSERT_TRUE(GetOverlappedResult(server, &overlapped, &written, TRUE)) << GetLastError();
  EXPECT_EQ(written, message.size());
  // Had the dropped filler been sent after all, this read would return its 64 KiB instead of the
  // message.
  const ReadResult got = Read(client, message.size());
  EXPECT_EQ(got.error, ERROR_SUCCESS);
  EXPECT_TRUE(got.data == message);
  CloseHandle(event);
}

TEST_F(MessageFile, BrokenMessagesEndTheConnectionAndLeaveNoDescriptorOpen) {
  // Either a peek or a read can be the first call to meet the broken packet, and both must end the
  // connection.
  for (const bool peekFirst : {false, true}) {
    for (const BrokenMessage& broken : BrokenMessages()) {
      SCOPED_TRACE(std::string(broken.name) + (peekFirst ? ", peeked first" : ""));
      HANDLE server = Serve("hostile");
      auto raw = std::make_unique<RawPacketSocket>(file("hostile"));
      ASSERT_TRUE(raw->connected());
      ASSERT_TRUE(Accept(server));
      // Counted with the connection already open, so a difference later can come only from what
      // the message brought.
      const size_t before = OpenDescriptors();
      ASSERT_TRUE(SendBrokenMessage(*raw, broken));
      // A good message behind the broken one is never read.
      ASSERT_TRUE(raw->send("message"));
      if (peekFirst) {
        EXPECT_FALSE(PeekNamedPipe(server, nullptr, 0, nullptr, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
      }
      EXPECT_EQ(Read(server, 64).error, ERROR_BROKEN_PIPE);
      // The second read shows that the end is remembered: it does not go on to the good message.
      EXPECT_EQ(Read(server, 64).error, ERROR_BROKEN_PIPE);
      EXPECT_FALSE(Write(server, "reply"));
      EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
      EXPECT_TRUE(raw->peerEnded(5000)) << "the client sees its connection end";
      EXPECT_EQ(OpenDescriptors(), before);
      raw.reset();
      CloseHandle(server);
    }
  }

  // A sealed memory file on an empty packet is read, and leaves nothing open either.
  HANDLE server = Serve("hostile");
  RawPacketSocket raw(file("hostile"));
  ASSERT_TRUE(Accept(server));
  // Both the sender's descriptor, closed below, and the one the server receives are opened after
  // this count, so each has to be gone again for the numbers to match.
  const size_t before = OpenDescriptors();
  const int good = MemoryFile("message");
  ASSERT_TRUE(raw.send("", {good}));
  close(good);
  EXPECT_EQ(Read(server, 64).data, "message");
  EXPECT_EQ(OpenDescriptors(), before);
  CloseHandle(server);
}

}  // namespace
