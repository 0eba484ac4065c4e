// One request frame sent and its response read over a raw socket connection,
// for forked children that must not touch the platform layer's state (a
// process that changes its uid, a child that only holds a connection).
#pragma once

#include <unistd.h>

#include <string>

#include "ipc/FrameFormat.h"
#include "tests/support/RawPacketSocket.h"

namespace postern::testing {

inline std::string FrameWord(uint32_t value) {
  unsigned char bytes[4];
  FrameFormat::PutWord(bytes, value);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// The response's payload, or nullopt-like "" with `answered` false when the
// connection ended (or never was) before a whole response came.
inline std::string RawRequest(RawPacketSocket& socket, uint32_t id, const std::string& payload, bool& answered) {
  answered = false;
  const uint32_t words[5] = {FrameFormat::kMagic, FrameFormat::kVersion, static_cast<uint32_t>(getpid()), id,
                             static_cast<uint32_t>(payload.size())};
  for (uint32_t word : words) {
    if (!socket.send(FrameWord(word))) return "";
  }
  if (!socket.send(payload)) return "";
  RawPacketSocket::Packet packet;
  for (int row = 0; row < 5; ++row) {
    packet = socket.receive();
    if (packet.end) return "";
  }
  packet = socket.receive();
  if (packet.end) return "";
  answered = true;
  return packet.bytes;
}

}  // namespace postern::testing
