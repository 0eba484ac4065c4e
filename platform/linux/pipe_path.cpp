#include "platform/linux/pipe_path.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/error.h"
#include "platform/linux/object_name.h"

namespace postern::platform {
namespace {

constexpr std::string_view kPrefix = "\\\\.\\pipe\\";

std::string PipeDirectory() {
  if (const char* dir = std::getenv("POSTERN_PIPE_DIR"); dir && *dir) return dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::string(runtime) + "/postern";
  }
  return "/tmp/postern-" + std::to_string(geteuid());
}

// The directory's canonical path once it passes its checks, else empty. The
// socket files are named by that form: a live server is recognised by the
// path the kernel lists for its socket, so every process must spell the same
// directory the same way ("/a/b", "/a/b/", "/a/./b" and a relative name alike).
std::string SafeDirectory(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) == 0) {
    chmod(dir.c_str(), 0700);  // the umask may have taken the owner's bits
  } else if (errno != EEXIST) {
    return std::string();
  }
  struct stat status;
  if (lstat(dir.c_str(), &status) != 0) return std::string();
  if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid() || (status.st_mode & 077) != 0) return std::string();
  char* canonical = realpath(dir.c_str(), nullptr);
  if (canonical == nullptr) return std::string();
  std::string result = canonical;
  std::free(canonical);
  return result;
}

}  // namespace

bool IsPipePath(std::string_view ansiPath) {
  if (ansiPath.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    char c = ansiPath[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

std::string PipeSocketPath(std::string_view ansiPath, DWORD& error) {
  if (!IsPipePath(ansiPath) || ansiPath.size() == kPrefix.size()) {
    error = ERROR_INVALID_NAME;
    return std::string();
  }
  const std::string dir = SafeDirectory(PipeDirectory());
  if (dir.empty()) {
    error = ERROR_ACCESS_DENIED;
    return std::string();
  }
  const std::string path = dir + "/" + EscapeObjectName(ansiPath.substr(kPrefix.size()), true);
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    error = ERROR_INVALID_NAME;
    return std::string();
  }
  error = ERROR_SUCCESS;
  return path;
}

bool SocketPathIsListening(const std::string& socketPath) {
  // Lines: "Num: RefCount Protocol Flags Type St Inode Path"; the flag
  // 0x10000 marks a listening socket.
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refCount, protocol, flags, type, state, inode;
    if (!(fields >> num >> refCount >> protocol >> flags >> type >> state >> inode)) continue;
    std::string path;
    std::getline(fields >> std::ws, path);
    if (path == socketPath && (std::strtoul(flags.c_str(), nullptr, 16) & 0x10000) != 0) return true;
  }
  return false;
}

}  // namespace postern::platform
