#include "client/AttachmentCheck.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "ipc/PolicyMessages.h"
#include "text/Utf.h"

namespace {

// The kernel's own filesystems: their files show a size of 0 or 4096 whatever
// they hold, and reading them tells about the reading process.
bool KernelFilesystem(const struct statfs& filesystem) {
  switch (static_cast<unsigned long>(filesystem.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd; }

 private:
  int fd;
};

}  // namespace

std::string AttachmentProblem(const std::string& path, bool policyAsked) {
  if (path.empty() || path[0] != '/') return "not an absolute path: " + path;
  // The broker takes paths as UTF-8: other bytes would name another file.
  const std::optional<std::u16string> wide = postern::text::Utf8ToUtf16(path);
  if (!wide) return "not a UTF-8 path: " + path;
  if (policyAsked) {
    const size_t units = wide->size();
    if (units >= kPolicyPathUnits) {
      return "the path is longer than the broker takes (" + std::to_string(units) + " UTF-16 units; at most " +
             std::to_string(kPolicyPathUnits - 1) + "): " + path;
    }
  }
  // Looked at before it is opened: opening a device or a FIFO may itself do
  // something.
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "no such file: " + path;
    return "cannot be read (" + std::string(std::strerror(errno)) + "): " + path;
  }
  if (!S_ISREG(status.st_mode)) return "not a regular file: " + path;
  // Non-blocking and never a terminal of ours, should the path have changed since.
  Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return "cannot be read (" + std::string(std::strerror(errno)) + "): " + path;
  if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return "not a regular file: " + path;
  struct statfs filesystem;
  if (fstatfs(file.get(), &filesystem) != 0) {
    return "cannot be read (" + std::string(std::strerror(errno)) + "): " + path;
  }
  if (KernelFilesystem(filesystem)) return "a file of the kernel's, not one with data of its own: " + path;
  return {};
}
