// The broker's frame reader on a real connected pipe: the input is a list of
// packets, each a 16-bit little-endian length and that many bytes, sent by a
// raw client that then hangs up. The reader must end with an error or the end
// of the connection, never hang or crash, and every frame sent as the format
// says (five 4-byte words, then the payload in a packet of its own) must be
// read back as it was sent. No descriptor stays open once the channel is gone.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/PipeLink.h"
#include "tests/support/OpenDescriptors.h"

namespace {

using postern::fuzzing::PipeLink;

constexpr size_t kMostPackets = 64;

std::vector<std::string> Packets(const uint8_t* data, size_t size) {
  std::vector<std::string> packets;
  size_t at = 0;
  while (at + 2 <= size && packets.size() < kMostPackets) {
    const size_t length = data[at] | size_t{data[at + 1]} << 8;
    at += 2;
    const size_t take = length < size - at ? length : size - at;
    packets.emplace_back(reinterpret_cast<const char*>(data + at), take);
    at += take;
  }
  return packets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  PipeLink& link = PipeLink::get();
  const std::vector<std::string> packets = Packets(data, size);
  const size_t before = postern::testing::OpenDescriptors();
  const HANDLE server = link.serve();
  {
    postern::testing::RawPacketSocket client(link.socketFile());
    if (!client.connected() || !link.accept(server)) PipeLink::fail("cannot connect");
    for (const std::string& packet : packets) {
      if (!client.send(packet)) PipeLink::fail("cannot send a packet");
    }
  }
  const std::vector<PipeLink::ReadFrame> read = link.readAll(server);
  const std::vector<PipeLink::ReadFrame> expected = postern::fuzzing::ExpectedFrames({packets.begin(), packets.end()});
  postern::fuzzing::CheckFrames(read, expected);
  if (postern::testing::OpenDescriptors() != before) PipeLink::fail("a descriptor was left open");
  return 0;
}
