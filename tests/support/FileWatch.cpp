/*
 * Collects the event masks of one inotify watch in seen_. Both queries first drain the queue
 * without blocking, so a bit once seen stays set.
 */
#include "tests/support/FileWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace postern::testing {

FileWatch::FileWatch(const std::string& path) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0) watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
}

FileWatch::~FileWatch() {
  if (fd_ >= 0) close(fd_);
}

void FileWatch::collect() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd_, buffer, sizeof buffer);
    // On a non-blocking descriptor, an empty queue ends the loop here with -1.
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      seen_ |= event->mask;
      // Records vary in length: len name bytes follow the header.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

bool FileWatch::opened() {
  collect();
  return (seen_ & IN_OPEN) != 0;
}

bool FileWatch::read() {
  collect();
  return (seen_ & IN_ACCESS) != 0;
}

}  // namespace postern::testing
