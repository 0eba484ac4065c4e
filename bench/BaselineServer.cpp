// The baseline the broker is measured against: a server of the broker's shape
// with nothing of its own in the way. It listens on a named SEQPACKET socket in
// the pipe directory, runs one thread per connection, reads each packet of a
// request frame with one recvmsg and writes each packet of the answer with one
// send. A payload too large for a packet comes, as to the broker, in a sealed
// memory file, which is read whole into a buffer of the payload's length, as
// the broker's channel reads it. The answer is the payload in the file named
// on the command line, read again for every connection, so that it can be the
// broker's own answer.
//   bench_baseline_server SOCKET-PATH ANSWER-FILE
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/FrameFormat.h"

namespace {

constexpr size_t kLargestPacket = size_t{1} << 20;

bool SendAll(int fd, const void* bytes, size_t count) {
  return send(fd, bytes, count, MSG_NOSIGNAL) == static_cast<ssize_t>(count);
}

// One packet into `packet`; a descriptor it carries goes to `file` (-1 if none).
ssize_t ReceivePacket(int fd, std::vector<unsigned char>& packet, int& file) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int))];
  iovec vector{packet.data(), packet.size()};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  file = -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); got >= 0 && header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
      std::memcpy(&file, CMSG_DATA(header), sizeof file);
    }
  }
  return got;
}

// The payload of a memory file, read whole into a buffer of its length.
bool ReadPayloadFile(int file, uint32_t length) {
  std::unique_ptr<unsigned char[]> payload(new unsigned char[size_t{length} + 1]);
  size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(file, payload.get() + done, length - done, static_cast<off_t>(done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  close(file);
  return done == length;
}

void Serve(int fd, std::string answer) {
  std::vector<unsigned char> packet(kLargestPacket);
  uint32_t words[5];
  int file = -1;
  for (;;) {
    for (uint32_t& word : words) {
      if (ReceivePacket(fd, packet, file) != 4) {
        close(fd);
        return;
      }
      word = FrameFormat::GetWord(packet.data());
    }
    if (words[4] > 0) {
      const ssize_t got = ReceivePacket(fd, packet, file);
      if (got < 0 || (got == 0 && (file < 0 || !ReadPayloadFile(file, words[4])))) break;
    }
    const uint32_t reply[5] = {FrameFormat::kMagic, FrameFormat::kVersion, static_cast<uint32_t>(getpid()), words[3],
                               static_cast<uint32_t>(answer.size())};
    bool sent = true;
    for (const uint32_t word : reply) {
      unsigned char bytes[4];
      FrameFormat::PutWord(bytes, word);
      sent = sent && SendAll(fd, bytes, sizeof bytes);
    }
    if (!sent || !SendAll(fd, answer.data(), answer.size())) break;
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOCKET-PATH ANSWER-FILE\n", argv[0]);
    return 2;
  }
  const std::string answerFile = argv[2];
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[1]);
  unlink(argv[1]);
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 512) != 0) {
    std::perror("baseline server");
    return 1;
  }
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The peer's sockets mark every packet with credentials; so do the broker's.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    std::ifstream in(answerFile, std::ios::binary);
    std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::thread(Serve, fd, std::move(answer)).detach();
  }
}
