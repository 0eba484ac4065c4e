#include "provider/mapi/SubmitStatus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace postern::provider {

void ReportSubmitOutcome(const SubmitReport& report, size_t recipients) {
  const char* path = std::getenv("POSTERN_STATUS_FILE");
  if (path == nullptr || *path == '\0') return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  std::string reason = report.reason;
  for (char& c : reason) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  const char* kind = report.outcome == SubmitOutcome::Sent     ? "sent"
                     : report.outcome == SubmitOutcome::Failed ? "failed"
                                                               : "queued";
  const std::string line = std::string(kind) + "\t" + std::to_string(recipients) + "\t" + reason + "\n";
  // One write with O_APPEND: lines of submits at once do not mix.
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

}  // namespace postern::provider
