// ScopedFd owns one file descriptor and closes it when it goes out of scope.
// Every socket, pidfd, eventfd and file the layer opens is held in one, so no
// error path needs a close of its own. take() hands the descriptor over.
#pragma once

#include <unistd.h>

#include <utility>

namespace postern::platform {

class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.take()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) reset(other.take());
    return *this;
  }
  ~ScopedFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives up ownership; the caller closes the descriptor.
  int take() { return std::exchange(fd_, -1); }

  // Closes the descriptor held (close is not retried on EINTR: on Linux the
  // descriptor is gone either way) and holds fd instead.
  void reset(int fd = -1) {
    int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }

 private:
  int fd_ = -1;
};

}  // namespace postern::platform
