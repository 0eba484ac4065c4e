#include "platform/linux/pipe_listener.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/error.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/pipe_end.h"
#include "platform/linux/pipe_path.h"
#include "platform/linux/security_descriptor.h"

namespace postern::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct ListenerRegistry {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Listener>> byPath;
  std::condition_variable lingering;  // a listener began to linger
  pid_t retiring = 0;                 // the process whose retiring thread runs
};

void LockRegistryForFork();
void UnlockRegistryAfterFork();
void RemoveSocketFilesAtExit();

ListenerRegistry& Registry() {
  static auto* registry = [] {
    // A child forked while the retiring thread holds the lock would find it
    // held forever; a process that ends takes its names with it.
    pthread_atfork(LockRegistryForFork, UnlockRegistryAfterFork, UnlockRegistryAfterFork);
    std::atexit(RemoveSocketFilesAtExit);
    return new ListenerRegistry;
  }();
  return *registry;
}

void LockRegistryForFork() { Registry().lock.lock(); }
void UnlockRegistryAfterFork() { Registry().lock.unlock(); }

// The socket file is still the one this listener bound, not one that
// another process put in its place.
bool OwnsSocketFile(const Listener& listener) {
  struct stat status;
  return listener.owner == getpid() && stat(listener.path.c_str(), &status) == 0 && status.st_dev == listener.device &&
         status.st_ino == listener.inode;
}

void RetireListener(Listener& listener) {
  if (OwnsSocketFile(listener)) unlink(listener.path.c_str());
  listener.fd.reset();
}

void RemoveSocketFilesAtExit() {
  ListenerRegistry& registry = Registry();
  // A thread stopped inside the registry keeps it; its files stay behind as
  // stale ones, which the next server replaces.
  std::unique_lock guard(registry.lock, std::try_to_lock);
  if (!guard.owns_lock()) return;
  for (auto& [path, listener] : registry.byPath) {
    if (OwnsSocketFile(*listener)) unlink(path.c_str());
  }
}

// Retires every listener whose grace has passed, for the life of the process.
void RetireIdleListeners() {
  ListenerRegistry& registry = Registry();
  std::unique_lock guard(registry.lock);
  for (;;) {
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (auto entry = registry.byPath.begin(); entry != registry.byPath.end();) {
      Listener& listener = *entry->second;
      if (listener.instances == 0 && listener.retireAt <= now) {
        RetireListener(listener);
        entry = registry.byPath.erase(entry);
        continue;
      }
      if (listener.instances == 0) next = std::min(next, listener.retireAt);
      ++entry;
    }
    if (next == Clock::time_point::max()) {
      registry.lingering.wait(guard);
    } else {
      registry.lingering.wait_until(guard, next);
    }
  }
}

// Binds and listens on the socket file, replacing a stale one that nobody
// listens on. ERROR_ACCESS_DENIED when another process serves the name.
DWORD OpenListener(Listener& listener) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, listener.path.c_str(), listener.path.size() + 1);
  ScopedFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd || !PipeEnd::PrepareSocket(fd.get())) return Win32ErrorFromErrno(errno);
  for (int tries = 0;; ++tries) {
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    const int error = errno;
    if (error != EADDRINUSE || tries == 3) return Win32ErrorFromErrno(error);
    if (SocketPathIsListening(listener.path)) return ERROR_ACCESS_DENIED;
    unlink(listener.path.c_str());
  }
  struct stat status;
  if (chmod(listener.path.c_str(), listener.settings.mode) != 0 || stat(listener.path.c_str(), &status) != 0 ||
      listen(fd.get(), SOMAXCONN) != 0) {
    const int error = errno;
    unlink(listener.path.c_str());
    return Win32ErrorFromErrno(error);
  }
  listener.fd = std::move(fd);
  listener.owner = getpid();
  listener.device = status.st_dev;
  listener.inode = status.st_ino;
  return ERROR_SUCCESS;
}

}  // namespace

bool Listener::admits(uint32_t uid) const {
  const auto& descriptor = settings.descriptor;
  if (!descriptor) return true;
  return !descriptor->empty() && DescriptorGrantsUid(const_cast<uint8_t*>(descriptor->data()), uid);
}

std::shared_ptr<Listener> AcquireListener(const std::string& path, ListenerSettings settings, DWORD& error) {
  ListenerRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  std::shared_ptr<Listener>& listener = registry.byPath[path];
  if (listener && listener->instances == 0) {
    // A lingering listener: this is the name's first instance again, and the
    // connections queued meanwhile are admitted by its settings.
    if (listener->settings.mode != settings.mode && OwnsSocketFile(*listener) &&
        chmod(path.c_str(), settings.mode) != 0) {
      error = Win32ErrorFromErrno(errno);
      return nullptr;
    }
    listener->settings = std::move(settings);
  } else if (listener) {
    if (settings.firstInstance) {
      error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    if (listener->instances >= listener->settings.maxInstances) {
      error = ERROR_PIPE_BUSY;
      return nullptr;
    }
  } else {
    auto fresh = std::make_shared<Listener>();
    fresh->path = path;
    fresh->settings = std::move(settings);
    error = OpenListener(*fresh);
    if (error != ERROR_SUCCESS) {
      registry.byPath.erase(path);
      return nullptr;
    }
    listener = fresh;
  }
  ++listener->instances;
  return listener;
}

void ReleaseListener(Listener& listener) {
  ListenerRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  if (--listener.instances != 0) return;
  listener.retireAt = Clock::now() + kListenerGrace;
  if (registry.retiring != getpid()) {
    try {
      std::thread(RetireIdleListeners).detach();
      registry.retiring = getpid();
    } catch (const std::system_error&) {
      // Without a thread to retire it later, the name goes at once.
      RetireListener(listener);
      registry.byPath.erase(listener.path);
      return;
    }
  }
  registry.lingering.notify_one();
}

bool ProcessServesPipe(const std::string& socketPath) {
  ListenerRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  return registry.byPath.count(socketPath) != 0;
}

}  // namespace postern::platform
