#include "platform/linux/kernel_filesystem.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <iterator>

#include "platform/linux/retry.h"

namespace postern::platform {
namespace {

// Filesystems whose files the kernel writes at each read. Storage of any
// kind (disk filesystems, tmpfs, network and FUSE filesystems) is not here.
constexpr unsigned long kKernelFilesystems[] = {
    PROC_SUPER_MAGIC,    SYSFS_MAGIC,    DEBUGFS_MAGIC,  TRACEFS_MAGIC,  SECURITYFS_MAGIC,
    SELINUX_MAGIC,       SMACK_MAGIC,    PSTOREFS_MAGIC, EFIVARFS_MAGIC, CGROUP_SUPER_MAGIC,
    CGROUP2_SUPER_MAGIC, BINFMTFS_MAGIC, NSFS_MAGIC,     BPF_FS_MAGIC,   DEVPTS_SUPER_MAGIC,
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x19800202,  // mqueue
    0x67596969,  // rpc_pipefs
};

}  // namespace

bool OnKernelFilesystem(int fd) {
  struct statfs status {};
  if (RetryAfterSignal([&] { return fstatfs(fd, &status); }) != 0) return true;
  const auto type = static_cast<unsigned long>(status.f_type);
  return std::find(std::begin(kKernelFilesystems), std::end(kKernelFilesystems), type) != std::end(kKernelFilesystems);
}

}  // namespace postern::platform
