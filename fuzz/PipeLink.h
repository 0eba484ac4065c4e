// One served pipe name per fuzz process and, per input, a connection to it:
// the server end read by the broker's own channel, the client end a raw
// SEQPACKET socket that sends the packets the input describes. A second
// instance of the name, never connected, keeps its listener open between
// inputs, so that descriptors can be counted before and after each one.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "ipc/FrameFormat.h"
#include "ipc/ServerContext.h"
#include "ipc/SharedMemoryChannel.h"
#include "platform/error.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "tests/support/RawPacketSocket.h"
#include "tests/support/TempFolder.h"

namespace postern::fuzzing {

constexpr char kPipeName[] = "fuzz";

class FuzzChannel : public CSharedMemoryChannel {
 public:
  FuzzChannel(CServerContext* context, HANDLE pipe) : CSharedMemoryChannel(context, "fuzz", pipe) {}
  const char* channelName() override { return "fuzz"; }
};

class PipeLink {
 public:
  // The process's one link; made at the first input.
  static PipeLink& get() {
    static PipeLink link;
    return link;
  }

  std::string socketFile() const { return folder_.file(kPipeName); }
  const std::string& folder() const { return folder_.path(); }

  // A new server instance, with a client connected to it and accepted.
  HANDLE serve() const {
    const HANDLE server = create();
    if (server == INVALID_HANDLE_VALUE) fail("cannot create a pipe instance");
    return server;
  }
  bool accept(HANDLE server) const {
    return ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
  }

  struct ReadFrame {
    uint32_t id;
    uint32_t senderProcessId;
    std::string payload;  // without the zero the reader adds
  };

  // Reads frames on the server end until the channel gives up, as a
  // connection's thread does; the client has sent all and closed by then.
  std::vector<ReadFrame> readAll(HANDLE server) {
    std::vector<ReadFrame> frames;
    FuzzChannel channel(&context_, server);
    for (int i = 0; i < 64; ++i) {
      CMessage message;
      try {
        channel.readMessage(message);
      } catch (const CInterruptedExeception&) {
        break;
      } catch (const CMessageException&) {
        break;
      } catch (const QXException&) {
        break;
      }
      std::string payload;
      if (message.dataLength != 0) {
        if (message.payload[message.dataLength - 1] != 0) fail("a payload without its zero");
        payload.assign(reinterpret_cast<const char*>(message.payload), message.dataLength - 1);
      }
      frames.push_back({message.id, message.senderProcessId, std::move(payload)});
    }
    return frames;
  }

  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
  }

 private:
  PipeLink() : folder_("postern-fuzz-pipe") {
    setenv("POSTERN_PIPE_DIR", folder_.path().c_str(), 1);
    anchor_ = create();
    if (anchor_ == INVALID_HANDLE_VALUE) fail("cannot serve the pipe");
  }

  HANDLE create() const {
    const std::string path = std::string("\\\\.\\pipe\\") + kPipeName;
    return CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                            nullptr);
  }

  postern::testing::TempFolder folder_;
  CServerContext context_;
  HANDLE anchor_ = INVALID_HANDLE_VALUE;
};

// The frames a sound reader gives for these packets (each its bytes, or none
// for a packet no reader may take), as far as they follow the format: five
// 4-byte words, then the payload in a packet of its own. A frame announcing
// no payload is read as a fresh message and takes no payload packet.
inline std::vector<PipeLink::ReadFrame> ExpectedFrames(const std::vector<std::optional<std::string>>& packets) {
  std::vector<PipeLink::ReadFrame> frames;
  size_t next = 0;
  while (next + 5 <= packets.size()) {
    uint32_t words[5];
    for (uint32_t& word : words) {
      const std::optional<std::string>& packet = packets[next++];
      if (!packet || packet->size() != 4) return frames;
      word = FrameFormat::GetWord(reinterpret_cast<const unsigned char*>(packet->data()));
    }
    if (words[0] != FrameFormat::kMagic || words[1] != FrameFormat::kVersion) return frames;
    const uint32_t length = words[4];
    if (length == 0 || length >= 0x7FFFFFFFu) {
      CMessage fresh;
      frames.push_back({fresh.id, fresh.senderProcessId, ""});
      continue;
    }
    if (next >= packets.size() || !packets[next] || packets[next]->size() != length) return frames;
    frames.push_back({words[3], words[2], *packets[next++]});
  }
  return frames;
}

// Every expected frame was read, as it was sent.
inline void CheckFrames(const std::vector<PipeLink::ReadFrame>& read,
                        const std::vector<PipeLink::ReadFrame>& expected) {
  if (read.size() < expected.size()) PipeLink::fail("a well-formed frame was not read");
  for (size_t i = 0; i < expected.size(); ++i) {
    if (read[i].id != expected[i].id || read[i].senderProcessId != expected[i].senderProcessId ||
        read[i].payload != expected[i].payload) {
      PipeLink::fail("a frame was read other than it was sent");
    }
  }
}

}  // namespace postern::fuzzing
