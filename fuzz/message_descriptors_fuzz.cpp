// Packets with descriptors on a real connected pipe, read by the broker's
// channel: the input is a list of records, a control byte, a length byte and
// that many bytes. The control byte's low three bits choose what rides on the
// packet: 0 nothing (the bytes are the packet), 1 a memory file of the bytes
// with the seals of bits 3-6, 2 a pipe, 3 a regular file, 4 two sealed memory
// files, 5 a socket, 6 a sealed memory file sized by bits 3-5, 7 more
// descriptors than a packet may carry. Bit 7 puts the bytes on the packet as
// well. Only one sealed memory file of an allowed size on an empty packet is a
// message; whatever else arrives, the reader must fail cleanly, and every
// descriptor that arrived is closed once the connection is.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/PipeLink.h"
#include "tests/support/OpenDescriptors.h"

namespace {

using postern::fuzzing::PipeLink;
using postern::testing::kAllSeals;
using postern::testing::MemoryFile;

constexpr size_t kLargestFileMessage = size_t{1} << 28;
constexpr int kSeals[4] = {F_SEAL_SHRINK, F_SEAL_GROW, F_SEAL_WRITE, F_SEAL_SEAL};
// Sizes of kind 6, the last two beyond the largest message.
constexpr size_t kSizes[8] = {0, 1, 4, 20, 4096, size_t{1} << 20, kLargestFileMessage + 1, size_t{1} << 30};

struct Record {
  std::string packet;
  std::vector<int> descriptors;        // closed once sent
  std::optional<std::string> message;  // what a sound reader takes it as, if anything
};

int EndOf(bool socketPair) {
  int ends[2];
  const int made = socketPair ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : pipe2(ends, O_CLOEXEC);
  if (made != 0) return -1;
  close(ends[1]);
  return ends[0];
}

Record Make(uint8_t control, const std::string& bytes) {
  Record record;
  const bool onPacket = (control & 0x80) != 0;
  if (onPacket) record.packet = bytes;
  switch (control & 7) {
    case 0:
      record.packet = bytes;
      record.message = bytes;
      return record;
    case 1: {
      int seals = 0;
      for (int bit = 0; bit < 4; ++bit) {
        if (control & (8 << bit)) seals |= kSeals[bit];
      }
      record.descriptors.push_back(MemoryFile(bytes, seals));
      if (seals == kAllSeals) record.message = bytes;
      break;
    }
    case 2:
      record.descriptors.push_back(EndOf(false));
      break;
    case 3: {
      const int fd = open(PipeLink::get().folder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (fd >= 0 && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        PipeLink::fail("write");
      record.descriptors.push_back(fd);
      break;
    }
    case 4:
      record.descriptors = {MemoryFile(bytes), MemoryFile(bytes)};
      break;
    case 5:
      record.descriptors.push_back(EndOf(true));
      break;
    case 6: {
      const size_t size = kSizes[(control >> 3) & 7];
      std::string contents = bytes.substr(0, size);
      record.descriptors.push_back(MemoryFile(contents, kAllSeals, size));
      if (size <= kLargestFileMessage) {
        contents.resize(size, '\0');
        record.message = contents;
      }
      break;
    }
    default:
      for (int i = 0; i < 12; ++i) record.descriptors.push_back(MemoryFile(bytes));
      break;
  }
  if (!record.packet.empty()) record.message.reset();
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  PipeLink& link = PipeLink::get();
  const size_t before = postern::testing::OpenDescriptors();
  std::vector<std::optional<std::string>> messages;
  const HANDLE server = link.serve();
  {
    postern::testing::RawPacketSocket client(link.socketFile());
    if (!client.connected() || !link.accept(server)) PipeLink::fail("cannot connect");
    size_t at = 0;
    while (at + 2 <= size && messages.size() < 32) {
      const uint8_t control = data[at];
      const size_t length = data[at + 1] < size - at - 2 ? data[at + 1] : size - at - 2;
      Record record = Make(control, std::string(reinterpret_cast<const char*>(data + at + 2), length));
      at += 2 + length;
      for (int fd : record.descriptors) {
        if (fd < 0) PipeLink::fail("cannot make a descriptor");
      }
      const bool sent = client.send(record.packet, record.descriptors);
      for (int fd : record.descriptors) close(fd);
      if (!sent) PipeLink::fail("cannot send a packet");
      messages.push_back(record.message);
    }
  }
  const std::vector<PipeLink::ReadFrame> read = link.readAll(server);
  postern::fuzzing::CheckFrames(read, postern::fuzzing::ExpectedFrames(messages));
  if (postern::testing::OpenDescriptors() != before) PipeLink::fail("a descriptor was left open");
  return 0;
}
