// Tells the program that started the broker what became of each submit
// (StatusFile.h): "sent\tN\t", "queued\tN\tWHY" or "failed\tN\tWHY", N the
// number of recipients, WHY on one line.
#pragma once

#include <cstddef>

#include "provider/send/Outbox.h"

namespace postern::provider {

void ReportSubmitOutcome(const SubmitReport& report, size_t recipients);

}  // namespace postern::provider
