// The frame of one message on the pipe: five little-endian 32-bit words (magic,
// version, sender process ID, identifier, payload length), then the payload,
// each sent as a pipe message of its own. Shared by the broker and its clients.
#pragma once

#include <cstdint>

namespace FrameFormat {

constexpr uint32_t kMagic = 0xFFFE00FFu;
constexpr uint32_t kVersion = 0x00010000u;

inline void PutWord(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint32_t GetWord(const unsigned char* in) {
  return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

}  // namespace FrameFormat
