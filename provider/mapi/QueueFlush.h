// The command a submit starts to retry what waits in the Outbox:
// postern-queue beside the broker (bin/, as mapi32.so is in lib/postern/),
// flushing the profile's due mail. Empty when there is no postern-queue
// there: the queue then waits for its timer or a flush by hand.
#pragma once

#include <string>
#include <vector>

namespace postern::provider {

std::vector<std::string> QueueFlushCommand(const std::string& profileName);

}  // namespace postern::provider
