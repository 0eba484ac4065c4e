// What the queue knows of a mail beside the mail itself: the profile that
// submitted it, how often the transport was tried, what it said last, when the
// mail is tried next, and whether a hand-over has begun. Kept as a small JSON file named after the
// mail's unique name in a state/ folder of the mail's folder (the Outbox, or
// Failed with the transport's refusal; MessageStore::folderPath), so that
// mail programs reading the store never see it. A submit writes the record
// before the mail's first hand-over; a mail without one was queued before
// records named their profile, its submit was killed before it wrote one, or
// its submit is writing it now (Outbox.cpp waits for that).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "provider/base/StoreStatus.h"
#include "provider/store/MessageStore.h"

namespace postern::provider {

struct QueueRecord {
  // The profile whose submit queued the mail: two profiles may share one
  // store, each with its own transport, and a flush sends only its own
  // profile's mail. Empty in older records: any profile's flush sends it.
  std::string profile;
  unsigned attempts = 0;
  std::string lastError;
  // Seconds since the epoch; 0: at once.
  int64_t nextTry = 0;
  // When the mail first failed to go; 0: never.
  int64_t firstFailure = 0;
  // Set while a transport has the mail: if still set and no transport holds
  // the mail, that hand-over was cut off and its outcome is unknown.
  int64_t sendingSince = 0;
  // Refused for good: never tried again by itself.
  bool refused = false;
};

// Where a folder's records are: <folder>/state.
std::string QueueStateFolder(const MessageStore& store, StoreFolder folder);
// The record's file: <folder>/state/<unique name>.json; "" for a path that
// is no message of the store.
std::string QueueRecordPath(const MessageStore& store, const std::string& messagePath);
// The record of the message at `messagePath`; a missing or unreadable record
// is an empty one.
QueueRecord ReadQueueRecord(const MessageStore& store, const std::string& messagePath);
// Whether the message has a record file, readable or not.
bool HasQueueRecord(const MessageStore& store, const std::string& messagePath);
// Written whole (a temporary file renamed over the old one).
StoreStatus WriteQueueRecord(const MessageStore& store, const std::string& messagePath, const QueueRecord& record);
void RemoveQueueRecord(const MessageStore& store, const std::string& messagePath);
// Moves the record of `from` to be that of `to` (another folder).
void MoveQueueRecord(const MessageStore& store, const std::string& from, const std::string& to);

// The wait after the n-th temporary failure: one minute, doubling up to four hours.
int64_t RetryDelaySeconds(unsigned attempts);
// How long a mail may keep failing for a time before it counts as refused
// (five days, as mail servers keep their queues).
constexpr int64_t kGiveUpSeconds = 5 * 24 * 3600;

}  // namespace postern::provider
