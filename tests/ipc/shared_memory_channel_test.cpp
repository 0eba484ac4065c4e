// The framed channel on a real connected pipe pair: frame parsing, failures by
// exact message, the peer's end and the interrupt event.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "foundation/Exceptions.h"
#include "ipc/ServerContext.h"
#include "ipc/SharedMemoryChannel.h"
#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ServerPipe.h"

using postern::testing::ScopedPipeDir;
using postern::testing::ServerPipe;
using postern::testing::Word;

namespace {

class TestChannel : public CSharedMemoryChannel {
 public:
  using CSharedMemoryChannel::CSharedMemoryChannel;
  const char* channelName() override { return "test"; }
};

using ReadFunction = void (CSharedMemoryChannel::*)(CMessage&);
const std::pair<const char*, ReadFunction> kReads[] = {
    {"readMessage", &CSharedMemoryChannel::readMessage},
    {"readMessagePumping", &CSharedMemoryChannel::readMessagePumping}};

// What a read threw: "" for none, "interrupted" for CInterruptedExeception, else the message.
std::string Outcome(const std::function<void()>& operation) {
  try {
    operation();
  } catch (CInterruptedExeception&) {
    return "interrupted";
  } catch (QXException& failure) {
    return failure.getMessage().asUtf8();
  }
  return "";
}

class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest() : pipe("channel"), channel(&context, "channel", pipe.take()) {}

  void send(const std::string& bytes) { ASSERT_EQ(pipe.client.sendRaw(bytes.data(), bytes.size()), 0u); }
  void sendHeader(uint32_t magic, uint32_t version, uint32_t sender, uint32_t id, uint32_t length) {
    for (uint32_t word : {magic, version, sender, id, length}) send(Word(word));
  }
  void sendFrame(uint32_t id, const std::string& payload) {
    sendHeader(CSharedMemoryChannel::kFrameMagic, CSharedMemoryChannel::kFrameVersion, 4242, id,
               static_cast<uint32_t>(payload.size()));
    send(payload);
  }
  // The channel is still in step with the frames: the next one reads whole.
  void expectNextFrameReads(uint32_t id) {
    sendFrame(id, "next");
    CMessage message;
    channel.readMessage(message);
    EXPECT_EQ(message.id, id);
    ASSERT_EQ(message.dataLength, 5u);
    EXPECT_STREQ(reinterpret_cast<const char*>(message.payload), "next");
  }

  ScopedPipeDir pipes;
  CServerContext context;
  ServerPipe pipe;
  TestChannel channel;
};

TEST_F(ChannelTest, PayloadGetsATerminatorAndTheFrameFields) {
  for (const auto& [name, read] : kReads) {
    SCOPED_TRACE(name);
    sendFrame(7, "hello");
    CMessage message;
    (channel.*read)(message);
    EXPECT_EQ(message.id, 7u);
    EXPECT_EQ(message.senderProcessId, 4242u);
    ASSERT_EQ(message.dataLength, 6u);
    EXPECT_EQ(std::memcmp(message.payload, "hello\0", 6), 0);
  }
}

TEST_F(ChannelTest, LengthsWithoutPayloadLeaveTheMessageAndReadNoPayload) {
  for (uint32_t length : {0u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    sendHeader(CSharedMemoryChannel::kFrameMagic, CSharedMemoryChannel::kFrameVersion, 4242, 9, length);
    CMessage message;
    channel.readMessage(message);
    EXPECT_EQ(message.id, 0u);
    EXPECT_EQ(message.senderProcessId, GetCurrentProcessId());
    EXPECT_EQ(message.dataLength, 0u);
    EXPECT_EQ(message.payload, nullptr);
    expectNextFrameReads(10);
  }
}

TEST_F(ChannelTest, BadHeaderIsReportedAfterAllFiveWords) {
  struct Case {
    uint32_t magic, version;
    const char* expected;
  } cases[] = {
      {0xFFFE00FEu, CSharedMemoryChannel::kFrameVersion, "Invalid Message Header"},
      {CSharedMemoryChannel::kFrameMagic, 0x00010001u, "Invalid Message Version"},
      {0, 0, "Invalid Message Header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    sendHeader(c.magic, c.version, 1, 2, 3);
    CMessage message;
    EXPECT_EQ(Outcome([&] { channel.readMessage(message); }), c.expected);
    EXPECT_EQ(message.dataLength, 0u);
    // Exactly five words were taken: the payload announced (3 bytes) was never read,
    // so send none and the next frame lines up.
    expectNextFrameReads(11);
  }
}

TEST_F(ChannelTest, RowsJoinedIntoOneMessageFailTheFirstRead) {
  send(Word(CSharedMemoryChannel::kFrameMagic) + Word(CSharedMemoryChannel::kFrameVersion) + Word(1) + Word(2) +
       Word(1) + "x");
  CMessage message;
  EXPECT_EQ(Outcome([&] { channel.readMessage(message); }), "Read Error");
  EXPECT_EQ(message.dataLength, 0u);
}

TEST_F(ChannelTest, PayloadShorterThanAnnouncedIsRefused) {
  sendHeader(CSharedMemoryChannel::kFrameMagic, CSharedMemoryChannel::kFrameVersion, 1, 2, 10);
  send("abc");
  CMessage message;
  EXPECT_EQ(Outcome([&] { channel.readMessage(message); }), "Read Error");
  EXPECT_EQ(message.dataLength, 0u);
  EXPECT_EQ(message.payload, nullptr);
}

TEST_F(ChannelTest, PeerClosingEndsAReadQuietly) {
  // Once before the read starts, once while it waits.
  CMessage message;
  auto pending = std::async(std::launch::async, [&] { return Outcome([&] { channel.readMessage(message); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pipe.client.close();
  EXPECT_EQ(pending.get(), "interrupted");
  EXPECT_EQ(Outcome([&] { channel.readMessage(message); }), "interrupted");
}

TEST_F(ChannelTest, InterruptEndsAPendingReadAndEveryLaterWait) {
  CMessage message;
  auto pending = std::async(std::launch::async, [&] { return Outcome([&] { channel.readMessage(message); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SetEvent(context.interruptEvent);
  EXPECT_EQ(pending.get(), "interrupted");
  EXPECT_EQ(Outcome([&] { channel.readMessagePumping(message); }), "interrupted");
  // A read that need not wait still completes: only waits are interrupted.
  sendFrame(3, "abc");
  EXPECT_EQ(Outcome([&] { channel.readMessage(message); }), "");
  EXPECT_EQ(message.id, 3u);
}

TEST_F(ChannelTest, WriteSendsSixMessagesEvenWithoutPayload) {
  for (const std::string payload : {"", "reply"}) {
    SCOPED_TRACE(payload);
    CMessage message;
    message.setReply(5, reinterpret_cast<const unsigned char*>(payload.data()), static_cast<uint32_t>(payload.size()));
    channel.writeMessage(message);
    PosternResponse response;
    // readResponse takes the sixth message even when it is empty, and fails on
    // a frame whose rows do not line up.
    ASSERT_EQ(pipe.client.readResponse(response), 0u);
    EXPECT_EQ(response.id, 5u);
    EXPECT_EQ(response.senderProcessId, GetCurrentProcessId());
    EXPECT_EQ(response.payload, payload);
  }
}

TEST_F(ChannelTest, CloseIsOnceAndLaterIoFails) {
  const HANDLE closed = context.channelClosedEvent.get();
  EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_TIMEOUT);
  channel.close();
  // The accept loop learns that an instance is free; once, for one close.
  EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_OBJECT_0);
  channel.close();
  EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_TIMEOUT);
  EXPECT_EQ(channel.pipeHandle(), INVALID_HANDLE_VALUE);
  CMessage message;
  EXPECT_EQ(Outcome([&] { channel.writeMessage(message); }), "interrupted");
  EXPECT_EQ(Outcome([&] { channel.readMessage(message); }), "Read Error");
  PosternResponse response;
  EXPECT_EQ(pipe.client.readResponse(response), 109u);  // ERROR_BROKEN_PIPE: the server end is gone
}

TEST_F(ChannelTest, WriteToAClosedPeerEndsTheConnection) {
  pipe.client.close();
  CMessage message;
  EXPECT_EQ(Outcome([&] { channel.writeMessage(message); }), "interrupted");
}

// The server end's queue to its client filled with 4-byte packets, one short
// of what the socket admits, with a client end that reads raw packets.
class FullQueue {
 public:
  FullQueue() {
    server = CreateNamedPipeA("\\\\.\\pipe\\full", PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr);
    client = CreateFileW(u"\\\\.\\pipe\\full", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    OVERLAPPED overlapped{};
    ConnectNamedPipe(server, &overlapped);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    overlapped.hEvent = event;
    const char filler[4] = {};
    DWORD written = 0;
    while (WriteFile(server, filler, sizeof filler, &written, &overlapped)) ++fillers;
    // The write that would block is dropped with its event, unsent.
    CloseHandle(event);
  }
  ~FullQueue() {
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  }
  // Takes n packets off the client's queue.
  void drain(int n) {
    char buffer[4];
    DWORD read = 0;
    for (int i = 0; i < n; ++i) ReadFile(client, buffer, sizeof buffer, &read, nullptr);
  }
  void closeClient() {
    CloseHandle(client);
    client = INVALID_HANDLE_VALUE;
  }

  HANDLE server = INVALID_HANDLE_VALUE;
  HANDLE client = INVALID_HANDLE_VALUE;
  int fillers = 0;
};

TEST(ChannelWriteTest, AWriteThatPendsAndThenFailsEndsTheConnection) {
  ScopedPipeDir pipes;
  CServerContext context;
  FullQueue queue;
  ASSERT_GT(queue.fillers, 5);
  TestChannel channel(&context, "full", queue.server);
  // Room for exactly the five header words, each the size of a filler: the
  // payload is the write that pends.
  queue.drain(5);
  CMessage message;
  message.setReply(1, reinterpret_cast<const unsigned char*>("reply"), 5);
  auto writing = std::async(std::launch::async, [&] { return Outcome([&] { channel.writeMessage(message); }); });
  ASSERT_EQ(writing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The peer leaves with its queue still full.
  queue.closeClient();
  EXPECT_EQ(writing.get(), "interrupted");
}

}  // namespace
