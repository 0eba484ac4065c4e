/*
 * Sets up both ends of a pipe on a single thread: the instance must exist before the client
 * connects, and the server end is completed last.
 */
#include "tests/support/ServerPipe.h"

#include <stdexcept>

#include "platform/error.h"
#include "platform/pipe.h"

namespace postern::testing {

ServerPipe::ServerPipe(const std::string& name) {
  std::string path = "\\\\.\\pipe\\" + name;
  server.reset(CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096,
                                4096, 0, nullptr));
  if (!server) throw std::runtime_error("CreateNamedPipeA failed: " + std::to_string(GetLastError()));
  if (DWORD error = client.connect(name)) throw std::runtime_error("connect failed: " + std::to_string(error));
  OVERLAPPED overlapped{};
  // The client is already there, so ERROR_PIPE_CONNECTED counts as success; other errors throw.
  if (!ConnectNamedPipe(server.get(), &overlapped) && GetLastError() != ERROR_PIPE_CONNECTED)
    throw std::runtime_error("ConnectNamedPipe failed: " + std::to_string(GetLastError()));
}

std::string Word(uint32_t value) {
  std::string bytes(4, '\0');
  // Lowest byte first: 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  return bytes;
}

}  // namespace postern::testing
