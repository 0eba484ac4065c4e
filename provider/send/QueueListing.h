// What a person sees of the queue and can do with it: the mail waiting in
// the Outbox and the mail in Failed, each with its headers, size and record;
// dropping one, and moving a failed one back into the queue (or a queued one
// whose profile is gone to another profile). Mail is named by
// its unique name in the store (without flags), or any prefix that names one
// alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "provider/base/StoreStatus.h"
#include "provider/send/QueueRecord.h"
#include "provider/store/MessageStore.h"

namespace postern::provider {

struct QueueEntry {
  enum class State {
    Waiting,      // queued, to be tried (at once or at its next try)
    Sending,      // a transport has it now: its outcome is not known yet
    Interrupted,  // a hand-over was cut off (a killed broker): outcome unknown, it is sent again
    Held,         // refused for good, but could not be moved to Failed: never sent by itself
    Failed,       // in Failed
  };
  std::string id;
  std::string path;
  State state = State::Waiting;
  std::string date;
  std::string subject;
  std::vector<std::string> recipients;
  uint64_t size = 0;
  QueueRecord record;
};

// The Outbox, oldest first, then Failed.
std::vector<QueueEntry> ListQueue(const MessageStore& store);

// Removes a mail of the Outbox or Failed. ENOENT: no mail of that name (or
// the prefix names several); EBUSY: a transport has it now.
StoreStatus DropQueued(const MessageStore& store, const std::string& id);
// Who asks for a mail back in the queue: `profile` takes over a mail whose
// own profile is not one of `storeProfiles` (the profiles of profiles.toml
// on this store), so that mail of a profile removed or renamed can still go;
// the mail of a profile that is there stays that profile's. Empty: nobody
// takes over.
struct Requeuer {
  std::string profile;
  std::vector<std::string> storeProfiles;
};
// Whether the profile that queued the mail is none of `storeProfiles`.
bool IsOrphaned(const QueueRecord& record, const std::vector<std::string>& storeProfiles);

// Moves a mail of Failed (or one held in the Outbox) back into the queue, to
// be tried at the next flush as if new; a mail of the Outbox whose profile is
// gone becomes `by.profile`'s, due at once. ENOENT as above; EBUSY: a
// transport has it now.
StoreStatus RequeueFailed(const MessageStore& store, const std::string& id, const Requeuer& by = {});

}  // namespace postern::provider
