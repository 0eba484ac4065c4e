/*
 * Appends one tab-separated line to the file POSTERN_STATUS_FILE names; does nothing when that is
 * unset or empty.
 */
#include "provider/store/StatusFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace postern::provider {

void AppendStatusLine(std::string_view kind, size_t number, std::string_view text) {
  const char* path = std::getenv("POSTERN_STATUS_FILE");
  if (path == nullptr || *path == '\0') return;
  // Without O_CREAT the file must already exist.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  std::string line(kind);
  line += '\t';
  line += std::to_string(number);
  line += '\t';
  // A newline would split the record: "a\nb" becomes "a b"; tabs stay.
  for (char c : text) line += static_cast<unsigned char>(c) < 0x20 && c != '\t' ? ' ' : c;
  line += '\n';
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

}  // namespace postern::provider
