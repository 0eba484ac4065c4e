// The number of descriptors a process has open, from /proc/PID/fd, so that a
// test can show that a path it drove left none behind.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace postern::testing {

inline size_t OpenDescriptors(pid_t pid = getpid()) {
  size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace postern::testing
