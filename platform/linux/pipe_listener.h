// The listening sockets of the pipe names this process serves. All instances
// of one name share one listener, whose socket file is the name.
//
// When a name's last instance closes, its listener lingers for kListenerGrace
// with the connections queued on it. An instance created meanwhile takes it
// over as the name's first instance, with its own settings; so a server that
// closes one instance before it creates the next never lets its name vanish
// nor resets a client that connected in between. Once the grace has passed
// without an instance, or when the process exits, the listener is closed and
// its socket file removed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/scoped_fd.h"
#include "platform/types.h"

namespace postern::platform {

constexpr std::chrono::milliseconds kListenerGrace{1000};

// How the instance being created wants its name served.
struct ListenerSettings {
  DWORD maxInstances = 0;
  bool firstInstance = false;  // FILE_FLAG_FIRST_PIPE_INSTANCE
  mode_t mode = 0600;          // of the socket file
  // The pipe's own copy of the descriptor it was created with (the caller
  // frees its block): nullopt admits every peer, an empty copy (one that
  // could not be read back) none.
  std::optional<std::vector<uint8_t>> descriptor;
};

struct Listener {
  std::string path;
  ScopedFd fd;
  pid_t owner = 0;  // a forked child that inherits the registry removes nothing
  dev_t device = 0;
  ino_t inode = 0;
  DWORD instances = 0;
  ListenerSettings settings;
  std::chrono::steady_clock::time_point retireAt;  // while no instance is open

  // Each peer is asked for by uid, so that deny entries hold against an
  // allow-everyone entry too.
  bool admits(uint32_t uid) const;
};

// The listener for one more instance of the name at `path`: the one its
// instances share, a lingering one, or a new one bound and listening. Null
// with `error`: ERROR_PIPE_BUSY beyond the name's instances,
// ERROR_ACCESS_DENIED for a first instance of a name in use or a name that
// another process serves, or the error of the socket calls.
std::shared_ptr<Listener> AcquireListener(const std::string& path, ListenerSettings settings, DWORD& error);

// One instance of the listener's name has closed.
void ReleaseListener(Listener& listener);

}  // namespace postern::platform
