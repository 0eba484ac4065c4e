#include "provider/send/MessageClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace postern::provider {

MessageClaim::MessageClaim(const std::string& path) { retake(path); }

void MessageClaim::retake(const std::string& path) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  state_ = State::Gone;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  int locked = 0;
  while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    close(fd);
    state_ = State::Busy;
    return;
  }
  // The one who held it may have filed it away before letting go: the file
  // opened is then no longer the one at `path`.
  struct stat opened {};
  struct stat there {};
  if (fstat(fd, &opened) != 0 || stat(path.c_str(), &there) != 0 || opened.st_ino != there.st_ino ||
      opened.st_dev != there.st_dev) {
    close(fd);
    return;
  }
  fd_ = fd;
  state_ = State::Held;
}

bool MessageClaim::IsHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int locked = 0;
  while ((locked = flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
  }
  const bool held = locked != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

MessageClaim::~MessageClaim() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace postern::provider
