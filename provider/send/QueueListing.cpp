/*
 * Joins each mail of the Outbox and Failed with its record, headers and claim state into one list,
 * and carries out a drop or a requeue of a single mail. Both of these start from find(), which
 * turns a name or prefix into one path, and an empty path ends as ENOENT. The state shared with
 * senders is the message's claim and its record: attempt() writes the record while it holds the
 * claim. Listing therefore only probes the claim, whereas a change to unrefused Outbox mail takes
 * it first.
 */
#include "provider/send/QueueListing.h"

#include <gmime/gmime.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>

#include "provider/send/MessageClaim.h"

namespace postern::provider {
namespace {

// Headers are read from the file's head only: a queued mail may be large.
constexpr size_t kHeaderLimit = 256 * 1024;

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};

// Keeps the blank line that ends the headers, so the parser sees a complete header block with an
// empty body. The limit is tested before each line is read, so the result can exceed it by one
// line. A file that cannot be opened gives "".
std::string headBlock(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string head;
  for (std::string line; head.size() < kHeaderLimit && std::getline(file, line);) {
    head += line + "\n";
    if (line.empty() || line == "\r") break;
  }
  return head;
}

// GMime returns null for a header that is absent, and a std::string must not be built from null.
std::string text(const char* value) { return value != nullptr ? value : ""; }

// Appends, so the calls for To, Cc and Bcc add up in one vector and an address named twice stays
// twice. A group is flattened by recursion: one with two mailboxes adds two entries and not its
// own name.
void addAddresses(InternetAddressList* list, std::vector<std::string>& into) {
  if (list == nullptr) return;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      into.push_back(text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
    } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
      addAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), into);
    }
  }
}

void readHeaders(QueueEntry& entry) {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
  const std::string head = headBlock(entry.path);
  std::unique_ptr<GMimeStream, Unref> stream(
      g_mime_stream_mem_new_with_buffer(head.data(), static_cast<size_t>(head.size())));
  std::unique_ptr<GMimeParser, Unref> parser(g_mime_parser_new_with_stream(stream.get()));
  std::unique_ptr<GMimeMessage, Unref> message(g_mime_parser_construct_message(parser.get(), nullptr));
  // Subject, date and recipients stay empty here; the mail is still listed with its id, size and
  // record.
  if (!message) return;
  entry.subject = text(g_mime_message_get_subject(message.get()));
  entry.date = text(g_mime_object_get_header(GMIME_OBJECT(message.get()), "Date"));
  for (GMimeAddressType type : {GMIME_ADDRESS_TYPE_TO, GMIME_ADDRESS_TYPE_CC, GMIME_ADDRESS_TYPE_BCC}) {
    addAddresses(g_mime_message_get_addresses(message.get(), type), entry.recipients);
  }
}

// The order of the tests decides the state. attempt() sets sendingSince under the claim and clears
// it after a failure, so a set value means Interrupted only once IsHeld has ruled out a transport
// that is still running.
QueueEntry entryOf(const MessageStore& store, const std::string& path, bool failed) {
  QueueEntry entry;
  entry.id = store.uniqueName(path);
  entry.path = path;
  entry.record = ReadQueueRecord(store, path);
  struct stat status {};
  // A mail that vanished since the folder was listed keeps size 0 instead of failing the whole
  // listing.
  if (stat(path.c_str(), &status) == 0) entry.size = static_cast<uint64_t>(status.st_size);
  if (failed) {
    entry.state = QueueEntry::State::Failed;
  } else if (entry.record.refused) {
    entry.state = QueueEntry::State::Held;
  } else if (MessageClaim::IsHeld(path)) {
    entry.state = QueueEntry::State::Sending;
  } else if (entry.record.sendingSince != 0) {
    entry.state = QueueEntry::State::Interrupted;
  }
  readHeaders(entry);
  return entry;
}

// The one mail of `folders` that `id` names; "" when none or several.
std::string find(const MessageStore& store, const std::string& id, std::initializer_list<StoreFolder> folders) {
  std::string found;
  for (StoreFolder folder : folders) {
    for (const std::string& path : store.messages(folder)) {
      const std::string name = store.uniqueName(path);
      if (name == id) return path;
      // An empty id is excluded because it is a prefix of every name. With names "170.a" and
      // "171.b", id "170" finds the first, while "17" fits both and gives "".
      if (!id.empty() && name.rfind(id, 0) == 0) {
        if (!found.empty()) return {};
        found = path;
      }
    }
  }
  return found;
}

StoreStatus noSuchMail(const std::string& id, const char* where) {
  return StoreStatus::Failure(ENOENT, "no mail \"" + id + "\" in " + where +
                                          " (or the name fits several); 'postern-queue list' shows each mail's name");
}

StoreStatus beingSent(const std::string& id) {
  return StoreStatus::Failure(
      EBUSY, "a transport is sending \"" + id + "\" now; its outcome is not known yet, try again in a while");
}

}  // namespace

std::vector<QueueEntry> ListQueue(const MessageStore& store) {
  std::vector<QueueEntry> entries;
  for (const std::string& path : store.messages(StoreFolder::Outbox)) entries.push_back(entryOf(store, path, false));
  for (const std::string& path : store.messages(StoreFolder::Failed)) entries.push_back(entryOf(store, path, true));
  return entries;
}

StoreStatus DropQueued(const MessageStore& store, const std::string& id) {
  const std::string path = find(store, id, {StoreFolder::Outbox, StoreFolder::Failed});
  if (path.empty()) return noSuchMail(id, "the Outbox or Failed");
  // The claim lives until the return, so attempt() finds the mail busy and cannot hand it over
  // while its record and file are being removed.
  MessageClaim claim(path);
  if (claim.state() == MessageClaim::State::Busy) return beingSent(id);
  if (claim.state() == MessageClaim::State::Gone) return noSuchMail(id, "the Outbox or Failed");
  RemoveQueueRecord(store, path);
  return store.remove(path);
}

bool IsOrphaned(const QueueRecord& record, const std::vector<std::string>& storeProfiles) {
  // Mail that names no profile is never orphaned: isOwnMail lets the flush of any profile send it.
  return !record.profile.empty() &&
         std::find(storeProfiles.begin(), storeProfiles.end(), record.profile) == storeProfiles.end();
}

StoreStatus RequeueFailed(const MessageStore& store, const std::string& id, const Requeuer& by) {
  const auto takenOver = [&](const QueueRecord& record) {
    return !by.profile.empty() && IsOrphaned(record, by.storeProfiles);
  };
  std::string path = find(store, id, {StoreFolder::Failed});
  if (path.empty()) {
    path = find(store, id, {StoreFolder::Outbox});
    const QueueRecord queued = path.empty() ? QueueRecord{} : ReadQueueRecord(store, path);
    // Outbox mail qualifies only when it is refused or its profile is gone; other waiting mail is
    // in the queue already and is reported as not found in Failed.
    if (path.empty() || (!queued.refused && !takenOver(queued))) return noSuchMail(id, "Failed");
    if (!queued.refused) {
      MessageClaim claim(path);
      if (claim.state() == MessageClaim::State::Busy) return beingSent(id);
      // The file stays where it is and only the record changes. Attempts and firstFailure are
      // kept, so the retry delay and the five-day limit go on from where they were.
      QueueRecord adopted = queued;
      adopted.profile = by.profile;
      adopted.nextTry = 0;
      return WriteQueueRecord(store, path, adopted);
    }
  }
  const QueueRecord failed = ReadQueueRecord(store, path);
  std::string queued;
  StoreStatus moved = store.move(path, StoreFolder::Outbox, kFlagNone, queued);
  if (!moved.ok()) return moved;
  // Removed only after the move succeeded, so a failed move leaves the refusal in place. It must
  // also precede the write below: a held mail moves within the Outbox, where old and new record
  // can share one path.
  RemoveQueueRecord(store, path);
  // Tried afresh at the next flush, by the profile that queued it; the
  // refusal stays to be read.
  QueueRecord fresh;
  fresh.profile = takenOver(failed) ? by.profile : failed.profile;
  // The prefix makes lastError non-empty even when no error was recorded, and isDue takes that as
  // a sign of an earlier try. A due-only flush thus sends the mail without the ten-second wait for
  // a submitter.
  fresh.lastError = "(before it was moved back) " + failed.lastError;
  WriteQueueRecord(store, queued, fresh);
  return StoreStatus::Success();
}

}  // namespace postern::provider
