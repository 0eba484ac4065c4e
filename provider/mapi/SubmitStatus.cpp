#include "provider/mapi/SubmitStatus.h"

#include <string>

#include "provider/base/StatusFile.h"

namespace postern::provider {

void ReportSubmitOutcome(const SubmitReport& report, size_t recipients) {
  std::string reason = report.reason;
  for (char& c : reason) {
    if (c == '\t') c = ' ';
  }
  const char* kind = report.outcome == SubmitOutcome::Sent     ? "sent"
                     : report.outcome == SubmitOutcome::Failed ? "failed"
                                                               : "queued";
  AppendStatusLine(kind, recipients, reason);
}

}  // namespace postern::provider
