// A broker-side pipe instance with a connected PosternClient, for tests of the
// channel and of the request loop: the server end is overlapped, as the
// dispatcher makes it; the client end sends and reads raw pipe messages.
#pragma once

#include <string>

#include "client/PosternClient.h"
#include "platform/scoped_handle.h"
#include "platform/types.h"

namespace postern::testing {

struct ServerPipe {
  // Creates "\\.\pipe\" + name and connects a client to it. Needs POSTERN_PIPE_DIR set.
  explicit ServerPipe(const std::string& name);
  HANDLE take() { return server.take(); }  // hands the server end over

  ScopedHandle server;  // closed at the end unless taken
  PosternClient client;
};

// The little-endian bytes of a 32-bit word, as one frame row.
std::string Word(uint32_t value);

}  // namespace postern::testing
