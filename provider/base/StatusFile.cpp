/*
 * Appends report lines to the file that an environment variable names, and builds a child's
 * environment without that variable. The variable is read afresh on each call, and a file that
 * cannot be opened drops the report without an error to the caller.
 */
#include "provider/base/StatusFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace postern::provider {

void AppendStatusLine(std::string_view kind, size_t number, std::string_view text) {
  const char* path = std::getenv(kStatusFileVariable);
  if (path == nullptr || *path == '\0') return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  std::string line(kind);
  line += '\t';
  line += std::to_string(number);
  line += '\t';
  // Where char is signed, the bytes of a UTF-8 sequence are negative; without the cast they would
  // count as below 0x20 and be blanked.
  for (char c : text) line += static_cast<unsigned char>(c) < 0x20 && c != '\t' ? ' ' : c;
  line += '\n';
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

bool StatusFileNamed() {
  const char* path = std::getenv(kStatusFileVariable);
  return path != nullptr && *path != '\0';
}

std::vector<char*> EnvironmentWithoutStatusFile() {
  constexpr size_t kLength = sizeof kStatusFileVariable - 1;
  std::vector<char*> kept;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // The '=' must follow, or a longer name with the same beginning would be dropped too.
    if (std::strncmp(*entry, kStatusFileVariable, kLength) == 0 && (*entry)[kLength] == '=') continue;
    kept.push_back(*entry);
  }
  kept.push_back(nullptr);
  return kept;
}

}  // namespace postern::provider
