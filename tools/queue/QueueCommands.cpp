/*
 * Carries out list, flush, drop and retry on one message store and turns what comes back into text
 * and an exit status. The listing and the orphan warning each read the queue afresh through
 * ListQueue; flush, drop and retry hand the work to the provider layer and translate its report or
 * status. No state is kept between calls, so the caller combines the statuses when it works
 * through several profiles.
 */
#include "tools/queue/QueueCommands.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "provider/send/Outbox.h"
#include "provider/send/QueueListing.h"

namespace postern::queue {
namespace {

using provider::QueueEntry;

// Formats in the local time zone. localtime_r fills the caller's own struct, so no static buffer
// is shared between calls, and the 19 characters of a date with a four-digit year fit well within
// 64.
std::string localTime(std::time_t when) {
  std::tm parts{};
  localtime_r(&when, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Being orphaned is tested before the state, because it decides whether a flush will take the mail
// at all: a waiting, held or interrupted mail of a lost profile gets the orphan text instead of
// its state's. Failed and Sending keep their own text, the one having left the Outbox and the
// other being in a transport's hands.
std::string stateText(const QueueEntry& entry, const StoreProfiles& profiles, std::time_t now) {
  const bool orphaned = provider::IsOrphaned(entry.record, profiles);
  if (orphaned && entry.state != QueueEntry::State::Failed && entry.state != QueueEntry::State::Sending) {
    return "waits: its profile \"" + entry.record.profile + "\" is not in " + provider::ProfilesPath() +
           ", so no flush sends it; 'postern-queue --profile NAME retry " + entry.id + "' gives it to NAME";
  }
  switch (entry.state) {
    case QueueEntry::State::Sending:
      return "being sent: outcome unknown until its transport ends";
    case QueueEntry::State::Interrupted:
      return "outcome unknown: a hand-over was cut off; it is sent again";
    case QueueEntry::State::Held:
      return "refused for good (not moved to Failed); not sent again by itself";
    case QueueEntry::State::Failed:
      return "failed: refused for good";
    // The one state that does not return from the switch: its text depends on the attempt count
    // and the next try, read below.
    case QueueEntry::State::Waiting:
      break;
  }
  if (entry.record.attempts == 0) return "queued, not tried yet";
  const std::string tried =
      "queued, tried " + std::to_string(entry.record.attempts) + (entry.record.attempts == 1 ? " time" : " times");
  // A next try equal to now already counts as due. A mail tried once whose next try lies ahead
  // reads "queued, tried 1 time, next try" and the local date.
  if (entry.record.nextTry <= now) return tried + ", due now";
  return tried + ", next try " + localTime(static_cast<std::time_t>(entry.record.nextTry));
}

// The separator depends on the text gathered so far, so a and b give "a, b", one item stands alone
// and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// Prints the store's message and maps its errno value to an exit status: ENOENT gives 1, EBUSY 75
// and anything else 74. Call it only with a status that is not ok, since it has no result for
// success.
int storeError(const provider::StoreStatus& status) {
  std::fprintf(stderr, "postern-queue: %s\n", status.message.c_str());
  if (status.error == ENOENT) return kNotFound;
  return status.error == EBUSY ? kTryLater : kStoreError;
}

}  // namespace

int ListCommand(const StoreProfiles& profiles, const provider::MessageStore& store, std::ostream& out,
                std::time_t now) {
  const std::vector<QueueEntry> entries = ListQueue(store);
  size_t failed = 0;
  // The comparison adds 0 or 1. With five entries of which two are Failed, the heading reads 3 in
  // the Outbox, 2 in Failed.
  for (const QueueEntry& entry : entries) failed += entry.state == QueueEntry::State::Failed;
  out << joined(profiles) << ": " << (entries.size() - failed) << " in the Outbox, " << failed << " in Failed ("
      << store.location() << ")\n";
  for (const QueueEntry& entry : entries) {
    out << "\n" << entry.id << "\n";
    out << "  state:      " << stateText(entry, profiles, now) << "\n";
    if (!entry.record.profile.empty()) out << "  profile:    " << entry.record.profile << "\n";
    out << "  date:       " << entry.date << "\n";
    out << "  recipients: " << joined(entry.recipients) << "\n";
    out << "  subject:    " << entry.subject << "\n";
    out << "  size:       " << entry.size << " bytes\n";
    if (!entry.record.lastError.empty()) out << "  last error: " << entry.record.lastError << "\n";
  }
  return kDone;
}

int FlushCommand(const provider::Profile& profile, const provider::MessageStore& store, bool dueOnly, bool named,
                 std::ostream& out) {
  // A missing transport is an error only when the user asked for this profile by name. A flush
  // over every profile passes it quietly, or one such profile would spoil the exit status of the
  // whole run.
  if (profile.send.empty()) {
    if (!named) return kDone;  // its mail waits for the user's mail program
    std::fprintf(stderr,
                 "postern-queue: the profile \"%s\" has no transport (send), so nothing can be sent; set send in "
                 "%s\n",
                 profile.name.c_str(), provider::ProfilesPath().c_str());
    return kConfigError;
  }
  provider::SubmitOptions options;
  options.send = profile.send;
  options.timeLimit = std::chrono::seconds(profile.sendTimeoutSeconds);
  options.profile = profile.name;
  const provider::FlushReport report = FlushOutbox(store, options, {dueOnly, !dueOnly});
  if (report.busy) return kDone;  // the running flush does the work
  // --due runs in the background (a broker's submit, the timer), its output
  // the broker's standard error: what went wrong is said there already.
  if (!dueOnly) {
    out << profile.name << ": " << report.sent << " sent, " << report.queued << " still queued, " << report.failed
        << " failed";
    if (report.otherProfiles > 0) out << "; " << report.otherProfiles << " of other profiles left to their flush";
    out << "\n";
  }
  // A refusal outranks waiting mail: one failed and three queued give 1, not 75. With dueOnly,
  // mail left in the queue is the normal case of a try that has not come yet, so it counts as
  // done.
  if (report.failed > 0) return kNotFound;
  return report.queued > 0 && !dueOnly ? kTryLater : kDone;
}

int OrphanedMailWarning(const StoreProfiles& profiles, const provider::MessageStore& store) {
  size_t orphaned = 0;
  for (const QueueEntry& entry : ListQueue(store)) {
    // Failed mail is left out, because a flush would not send it whatever its profile.
    orphaned += entry.state != QueueEntry::State::Failed && provider::IsOrphaned(entry.record, profiles);
  }
  if (orphaned == 0) return kDone;
  std::fprintf(stderr,
               "postern-queue: %zu mail in the Outbox of %s was queued by a profile that is not in %s, so it is not "
               "sent; 'postern-queue list' shows it, 'postern-queue --profile NAME retry ID' gives it to NAME\n",
               orphaned, store.location().c_str(), provider::ProfilesPath().c_str());
  return kTryLater;
}

int DropCommand(const provider::MessageStore& store, const std::string& id, std::ostream& out) {
  const provider::StoreStatus status = DropQueued(store, id);
  if (!status.ok()) return storeError(status);
  // The id is echoed as it was given, so a prefix is printed as a prefix.
  out << "dropped " << id << "\n";
  return kDone;
}

int RetryCommand(const provider::MessageStore& store, const std::string& id, const std::string& profile,
                 const StoreProfiles& profiles, std::ostream& out) {
  const provider::StoreStatus status = RequeueFailed(store, id, {profile, profiles});
  if (!status.ok()) return storeError(status);
  out << id << " is queued again; the next flush sends it\n";
  return kDone;
}

}  // namespace postern::queue
