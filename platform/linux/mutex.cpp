// Named mutexes. Within the process, one record per name, owned by a thread
// and entered recursively, as on Windows. Across processes, the name is held
// by a socket bound in the abstract namespace under the user's uid, which the
// kernel releases when its process ends; a process that finds the name taken
// gets ERROR_ALREADY_EXISTS. Ownership is not shared across processes. Names
// are case-sensitive, as on Windows.
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/kernel_object.h"
#include "platform/linux/object_name.h"
#include "platform/linux/scoped_fd.h"
#include "platform/linux/signal_state.h"
#include "platform/linux/wide_text.h"
#include "platform/mutex.h"
#include "platform/thread.h"

namespace postern::platform {
namespace {

class MutexObject : public KernelObject {
 public:
  explicit MutexObject(ScopedFd nameFd) : nameFd(std::move(nameFd)) {}

  bool waitable() const override { return true; }
  void pollTargets(std::vector<PollTarget>& targets) override {
    // -1 when no eventfd could be made: the poll then looks again soon.
    targets.push_back({unowned.watch(), POLLIN});
  }
  void pollDone() override { unowned.unwatch(); }
  bool isSignalled() override { return tryAcquire(GetCurrentThreadId()); }

  bool tryAcquire(DWORD thread) {
    std::lock_guard guard(lock);
    if (owner != 0 && owner != thread) return false;
    owner = thread;
    ++depth;
    unowned.reset();
    return true;
  }

  bool release(DWORD thread) {
    std::lock_guard guard(lock);
    if (owner != thread) return false;
    if (--depth == 0) {
      owner = 0;
      unowned.set();
    }
    return true;
  }

 private:
  const ScopedFd nameFd;
  std::mutex lock;
  DWORD owner = 0;
  uint32_t depth = 0;
  SignalState unowned{true, true};
};

struct NamedMutexes {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<MutexObject>> byName;
};

NamedMutexes& Names() {
  static auto* names = new NamedMutexes;
  return *names;
}

uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Binds the machine-wide marker of the name. Returns the socket, or none with
// `taken` set when another process holds the name.
ScopedFd BindNameMarker(const std::string& escaped, bool& taken) {
  taken = false;
  std::string key = "postern-mutex-" + std::to_string(geteuid()) + "-";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t room = sizeof address.sun_path - 1;
  if (key.size() + escaped.size() <= room) {
    key += escaped;
  } else {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(escaped)));
    key += escaped.substr(0, room - key.size() - 17) + "#" + hash;
  }
  std::memcpy(address.sun_path + 1, key.data(), key.size());
  ScopedFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    taken = errno == EADDRINUSE;
    return ScopedFd();
  }
  return fd;
}

}  // namespace
}  // namespace postern::platform

using namespace postern::platform;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  const DWORD self = GetCurrentThreadId();
  if (name == nullptr || *name == u'\0') {
    auto record = std::make_shared<MutexObject>(ScopedFd());
    if (initialOwner) record->tryAcquire(self);
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(record);
  }
  const std::string escaped = EscapeObjectName(Utf16ToAnsi(name), false);
  auto& names = Names();
  std::lock_guard guard(names.lock);
  auto& slot = names.byName[escaped];
  if (auto existing = slot.lock()) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return RegisterHandle(std::make_shared<HandleAlias>(existing));
  }
  bool taken = false;
  ScopedFd marker = BindNameMarker(escaped, taken);
  if (!marker && !taken) {
    FailFromErrno();
    return nullptr;
  }
  auto record = std::make_shared<MutexObject>(std::move(marker));
  slot = record;
  // For a name that already existed the initial ownership is not granted,
  // as on Windows.
  if (initialOwner && !taken) record->tryAcquire(self);
  SetLastError(taken ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return RegisterHandle(std::make_shared<HandleAlias>(record));
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto record = LookupHandleAs<MutexObject>(mutex);
  if (!record) return Fail(ERROR_INVALID_HANDLE);
  if (!record->release(GetCurrentThreadId())) return Fail(ERROR_NOT_OWNER);
  return TRUE;
}
