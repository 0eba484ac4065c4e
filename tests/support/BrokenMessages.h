// Packets that no reader may take as a message: descriptors that are not one
// sealed memory file of an acceptable size on an empty packet. Each case opens
// its descriptors afresh; the sender closes them once sent. Header only, for
// the tests of the platform layer and of the broker alike.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/RawPacketSocket.h"

namespace postern::testing {

// The largest message a pipe end takes in a memory file.
constexpr size_t kLargestFileMessage = size_t{1} << 28;

struct BrokenMessage {
  const char* name;
  std::string bytes;  // of the packet that carries the descriptors
  std::vector<int> (*descriptors)();
};

inline std::vector<BrokenMessage> BrokenMessages() {
  const std::string headerWord("\xff\x00\xfe\xff", 4);
  return {
      {"a pipe", "",
       [] {
         int ends[2];
         if (pipe2(ends, O_CLOEXEC) != 0) return std::vector<int>{-1};
         close(ends[1]);
         return std::vector<int>{ends[0]};
       }},
      {"a socket", "",
       [] {
         int ends[2];
         if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::vector<int>{-1};
         close(ends[1]);
         return std::vector<int>{ends[0]};
       }},
      {"a regular file", "",
       [] { return std::vector<int>{open(getenv("POSTERN_PIPE_DIR"), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)}; }},
      {"a memory file that cannot be sealed", "", [] { return std::vector<int>{MemoryFile("message", 0)}; }},
      {"without F_SEAL_SHRINK", "", [] { return std::vector<int>{MemoryFile("message", kAllSeals & ~F_SEAL_SHRINK)}; }},
      {"without F_SEAL_GROW", "", [] { return std::vector<int>{MemoryFile("message", kAllSeals & ~F_SEAL_GROW)}; }},
      {"without F_SEAL_WRITE", "", [] { return std::vector<int>{MemoryFile("message", kAllSeals & ~F_SEAL_WRITE)}; }},
      {"without F_SEAL_SEAL", "", [] { return std::vector<int>{MemoryFile("message", kAllSeals & ~F_SEAL_SEAL)}; }},
      {"two memory files", "",
       [] {
         return std::vector<int>{MemoryFile("one"), MemoryFile("two")};
       }},
      {"more descriptors than the reader has room for (MSG_CTRUNC)", "",
       [] {
         std::vector<int> many;
         for (int i = 0; i < 12; ++i) many.push_back(MemoryFile("many"));
         return many;
       }},
      {"a memory file larger than the largest message", "",
       [] { return std::vector<int>{MemoryFile("", kAllSeals, kLargestFileMessage + 1)}; }},
      {"a memory file on a header word", headerWord, [] { return std::vector<int>{MemoryFile("message")}; }},
      {"a memory file on a non-empty packet", "message", [] { return std::vector<int>{MemoryFile("message")}; }},
  };
}

// Sends the case's packet; false when a descriptor could not be made or sent.
inline bool SendBrokenMessage(RawPacketSocket& socket, const BrokenMessage& message) {
  const std::vector<int> descriptors = message.descriptors();
  bool made = true;
  for (int fd : descriptors) made = made && fd >= 0;
  const bool sent = made && socket.send(message.bytes, descriptors);
  for (int fd : descriptors) {
    if (fd >= 0) close(fd);
  }
  return sent;
}

}  // namespace postern::testing
