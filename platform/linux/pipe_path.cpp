#include "platform/linux/pipe_path.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/error.h"
#include "platform/extensions.h"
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

// What is wrong with the pipe directory, or empty when it passes its checks;
// then `canonical` is its canonical path. The socket files are named by that
// form: a live server is recognised by the path the kernel lists for its
// socket, so every process must spell the same directory the same way ("/a/b",
// "/a/b/", "/a/./b" and a relative name alike).
std::string DirectoryProblem(const std::string& dir, std::string& canonical) {
  if (mkdir(dir.c_str(), 0700) == 0) {
    chmod(dir.c_str(), 0700);  // the umask may have taken the owner's bits
  } else if (errno != EEXIST) {
    return "cannot be created: " + std::string(std::strerror(errno));
  }
  struct stat status;
  if (lstat(dir.c_str(), &status) != 0) return "cannot be examined: " + std::string(std::strerror(errno));
  if (S_ISLNK(status.st_mode)) return "is a symbolic link";
  if (!S_ISDIR(status.st_mode)) return "is not a directory";
  if (status.st_uid != geteuid()) {
    return "belongs to uid " + std::to_string(status.st_uid) + ", not to uid " + std::to_string(geteuid());
  }
  if ((status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return "is open to group or others (mode " + std::string(mode) + ")";
  }
  char* resolved = realpath(dir.c_str(), nullptr);
  if (resolved == nullptr) return "cannot be resolved: " + std::string(std::strerror(errno));
  canonical = resolved;
  std::free(resolved);
  return std::string();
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
  std::string dir;
  if (!DirectoryProblem(PipeDirectory(), dir).empty()) {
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

std::string DescribePipeFailure(LPCSTR pipePath, DWORD error) {
  using namespace postern::platform;
  const std::string path = pipePath != nullptr ? pipePath : "";
  const std::string quoted = "\"" + path + "\"";
  if (!IsPipePath(path)) return quoted + " is not a pipe path";
  std::string dir;
  const std::string problem = DirectoryProblem(PipeDirectory(), dir);
  if (!problem.empty()) return "the pipe directory " + PipeDirectory() + " " + problem;
  DWORD pathError = ERROR_SUCCESS;
  const std::string socketPath = PipeSocketPath(path, pathError);
  if (socketPath.empty()) return quoted + " is not a valid pipe name (empty, or too long for a socket path)";
  if (error == ERROR_ACCESS_DENIED && SocketPathIsListening(socketPath) && !ProcessServesPipe(socketPath)) {
    return "the pipe name " + quoted + " is in use: another process serves " + socketPath;
  }
  if (error == ERROR_ACCESS_DENIED && ProcessServesPipe(socketPath)) {
    return "the pipe name " + quoted + " is already served by this process";
  }
  return "the pipe " + quoted + " (" + socketPath + ") failed with error " + std::to_string(error);
}
