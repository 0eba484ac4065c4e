/*
 * Builds JSON records and appends them to the log file, which is opened and closed for each record
 * so that no descriptor is shared between calls. Logging fails silently and never changes the
 * caller's result.
 */
#include "CallLog.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testmapi {

Json callRecord(const std::string& call) {
  Json entry;
  entry["call"] = call;
  return entry;
}

void logCall(Json entry) {
  const char* path = std::getenv("POSTERN_TEST_MAPI_LOG");
  if (path == nullptr || *path == '\0') return;
  entry["thread"] = static_cast<long>(syscall(SYS_gettid));
  entry["pid"] = static_cast<long>(getpid());
  // Invalid UTF-8 is replaced, because dump would otherwise throw on it.
  std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  // write may accept fewer bytes than asked, so the loop goes on from where it stopped; an error
  // drops the rest.
  while (done < line.size()) {
    ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

std::string hex32(unsigned long value) {
  // The mask keeps the low 32 bits where long is wider: 0xFFFFFFFF80000001 becomes "0x80000001",
  // ten characters plus the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", value & 0xFFFFFFFFul);
  return text;
}

}  // namespace testmapi
