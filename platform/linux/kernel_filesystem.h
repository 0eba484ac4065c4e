// Files that the kernel makes up as they are read (proc, sysfs and the like)
// rather than keeps. Their size says nothing of what a read yields: a proc
// file of size 0 may give any number of bytes, and some never end
// (/proc/self/pagemap). Windows has no such files; to its calls they are not
// disk files, so CreateFileW opens none of them, as it opens no device.
#pragma once

namespace postern::platform {

// Whether the open descriptor `fd` lies on one of the kernel's own
// filesystems; true also when that cannot be told (fstatfs failed), so that
// a file that cannot be judged is not taken for a disk file.
bool OnKernelFilesystem(int fd);

}  // namespace postern::platform
