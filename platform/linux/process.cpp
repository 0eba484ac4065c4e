#include <dlfcn.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/kernel_object.h"
#include "platform/linux/retry.h"
#include "platform/linux/scoped_fd.h"
#include "platform/linux/wide_text.h"
#include "platform/process.h"
#include "text/Utf.h"

namespace postern::platform {
namespace {

// A process opened by pid: its pidfd is readable once the process has ended,
// whether or not it has been reaped yet.
class ProcessObject : public KernelObject {
 public:
  explicit ProcessObject(ScopedFd pidFd) : pidFd(std::move(pidFd)) {}

  bool waitable() const override { return true; }
  void pollTargets(std::vector<PollTarget>& targets) override { targets.push_back({pidFd.get(), POLLIN}); }
  bool isSignalled() override {
    pollfd fd{pidFd.get(), POLLIN, 0};
    return RetryAfterSignal([&] { return poll(&fd, 1, 0); }) == 1 && (fd.revents & (POLLIN | POLLHUP)) != 0;
  }

 private:
  const ScopedFd pidFd;
};

std::string ReadCommandLine() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Every argument ends in a zero byte; only the last one's goes, so that an
  // empty last argument still leaves its blank.
  if (!raw.empty() && raw.back() == '\0') raw.pop_back();
  for (char& c : raw) {
    if (c == '\0') c = ' ';
  }
  return raw;
}

std::string ModulePath(HMODULE module) {
  if (module == nullptr) {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0) return std::string();
    path.resize(static_cast<size_t>(length));
    return path;
  }
  // A module of LoadLibraryA is a dlopen handle.
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return std::string();
  return map->l_name;
}

}  // namespace
}  // namespace postern::platform

using namespace postern::platform;

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  if (processId == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ScopedFd fd(static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0)));
  if (!fd) {
    // ESRCH (no such process) maps to ERROR_INVALID_PARAMETER, as on Windows.
    FailFromErrno();
    return nullptr;
  }
  return RegisterHandle(std::make_shared<ProcessObject>(std::move(fd)));
}

HANDLE GetCurrentProcess() { return CurrentProcessPseudoHandle(); }

namespace {

// The process id, taken once (each message asks for it); a child made by fork
// takes its own again.
std::atomic<DWORD> currentProcessId{0};

void ForgetProcessIdInChild() { currentProcessId.store(0, std::memory_order_relaxed); }

}  // namespace

DWORD GetCurrentProcessId() {
  DWORD id = currentProcessId.load(std::memory_order_relaxed);
  if (id != 0) return id;
  static const int forgetInChild = pthread_atfork(nullptr, nullptr, ForgetProcessIdInChild);
  (void)forgetInChild;
  id = static_cast<DWORD>(getpid());
  currentProcessId.store(id, std::memory_order_relaxed);
  return id;
}

LPSTR GetCommandLineA() {
  // Read once; callers keep the pointer for the life of the process.
  static std::string* line = nullptr;
  static std::once_flag once;
  std::call_once(once, [] { line = new std::string(ReadCommandLine()); });
  return line->data();
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR filename, DWORD size) {
  const std::string path = ModulePath(module);
  if (path.empty()) {
    SetLastError(module == nullptr ? ERROR_GEN_FAILURE : ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // As for every path handed out: the exact file, or no answer.
  std::optional<std::u16string> converted = postern::text::Utf8ToUtf16(path);
  if (!converted) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  std::u16string& wide = *converted;
  for (char16_t& unit : wide) {
    if (unit == u'/') unit = u'\\';
  }
  if (filename == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // As on Windows: a path that does not fit is truncated to size - 1 units
  // and terminated, and the result is size with ERROR_INSUFFICIENT_BUFFER.
  if (wide.size() >= size) {
    wide.copy(filename, size - 1);
    filename[size - 1] = u'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  wide.copy(filename, wide.size());
  filename[wide.size()] = u'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide.size());
}
