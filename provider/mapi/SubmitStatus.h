// Tells the program that started the broker what became of each submit,
// without a change to the broker's pipe protocol: when $POSTERN_STATUS_FILE
// names a file (the client made it, the provider never creates one), a line
// per submit is appended: "sent\tN\t", "queued\tN\tWHY" or "failed\tN\tWHY",
// N the number of recipients, WHY on one line.
#pragma once

#include <cstddef>

#include "provider/store/Outbox.h"

namespace postern::provider {

void ReportSubmitOutcome(const SubmitReport& report, size_t recipients);

}  // namespace postern::provider
