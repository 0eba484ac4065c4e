#include "provider/send/Outbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "provider/base/StatusFile.h"
#include "provider/process/ChildCommand.h"
#include "provider/send/MessageClaim.h"
#include "provider/send/QueueRecord.h"
#include "provider/send/Transport.h"

namespace postern::provider {
namespace {

// In the unique name of a queued message that goes to no sent folder once sent.
constexpr const char* kNoSentTag = ",nosent";

// flock on a folder of the store while this lives, given back explicitly at
// the end so that no copy of the descriptor a fork made meanwhile keeps it.
class FolderLock {
 public:
  FolderLock(const std::string& folder, int operation) : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    int locked = 0;
    while ((locked = flock(fd_, operation)) != 0 && errno == EINTR) {
    }
    held_ = locked == 0;
  }
  ~FolderLock() {
    if (fd_ < 0) return;
    if (held_) flock(fd_, LOCK_UN);
    close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// The one flusher of a store holds its Outbox folder's lock. Each submit holds
// the lock of the Outbox's state/ folder (which only the queue uses) shared
// from before its mail appears in the Outbox until the mail's record says
// whose it is, and a flush that finds a mail without a record takes it
// exclusively for a moment: once it has it, any submit of that mail has
// written its record, and a mail still without one was queued before records
// named a profile (or its submit was killed).
FolderLock RecordingLock(const MessageStore& store, int operation) {
  const std::string folder = QueueStateFolder(store, StoreFolder::Outbox);
  mkdir(folder.c_str(), 0700);
  return FolderLock(folder, operation);
}

// The mail's record, once any submit of it has written one.
QueueRecord settledRecord(const MessageStore& store, const std::string& path) {
  if (!HasQueueRecord(store, path)) {
    const FolderLock submitsDone = RecordingLock(store, LOCK_EX);  // taken and given back at once
  }
  return ReadQueueRecord(store, path);
}

bool goesToNoSentFolder(const MessageStore& store, const std::string& path) {
  return store.uniqueName(path).find(kNoSentTag) != std::string::npos;
}

uint64_t fileSize(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

std::string inWords(int64_t seconds) {
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 2 * 3600) return std::to_string(seconds / 60) + " min";
  return std::to_string(seconds / 3600) + " h";
}

enum class Attempt { Sent, Queued, Hung, Failed, Busy, Gone };

struct AttemptResult {
  Attempt kind = Attempt::Queued;
  std::string reason;
  std::string path;
};

// Where a message the transport takes goes: Sent with flag S, or away; its
// record with it. The transport's supervisor files it, so that it leaves the
// Outbox even when the broker dies the moment the transport is done.
TransportFiling filingOf(const MessageStore& store, const std::string& path) {
  const std::string sent = goesToNoSentFolder(store, path)
                               ? std::string()
                               : store.movedPath(path, StoreFolder::Sent, store.flagsOf(path) | kFlagSeen);
  return {path, sent, QueueRecordPath(store, path)};
}

// A sent message that was renamed while the transport had it (a mail reader
// that marks it seen moves it from new/ to cur/, a synchronizer adds to its
// name) is no longer at the path the supervisor filed: it is found as the
// file the claim `fd` holds open and filed here, or the next flush would send
// it again. False when no such message is left.
bool fileRenamed(const MessageStore& store, const TransportFiling& filing, int fd, std::string& filedAs) {
  struct stat taken {};
  if (fstat(fd, &taken) != 0) return false;
  for (const std::string& path : store.messages(StoreFolder::Outbox)) {
    struct stat there {};
    if (stat(path.c_str(), &there) != 0 || there.st_ino != taken.st_ino || there.st_dev != taken.st_dev) continue;
    if (!filing.filedAs.empty()) {
      const StoreStatus moved = store.move(path, StoreFolder::Sent, store.flagsOf(path) | kFlagSeen, filedAs);
      if (moved.ok()) return true;
      std::fprintf(stderr, "postern: sent, but %s; the message is removed from the Outbox\n", moved.message.c_str());
      filedAs.clear();
    }
    const StoreStatus removed = store.remove(path);
    if (!removed.ok()) std::fprintf(stderr, "postern: sent, but %s\n", removed.message.c_str());
    return true;
  }
  return false;
}

// Once the supervisor filed the message: what went wrong, said, and the
// folders flushed; `fd` is the message's claim. The message's new path; ""
// when it was removed.
std::string filedAway(const MessageStore& store, const TransportFiling& filing, const FilingOutcome& outcome, int fd) {
  const char* path = filing.message.c_str();
  if (outcome.moveError == ENOENT) {
    std::string renamed;
    if (fileRenamed(store, filing, fd, renamed)) return renamed;
    // Removed meanwhile: nothing is left to send again.
    if (filing.filedAs.empty()) return {};
  }
  if (outcome.moveError == 0) {
    const StoreStatus settled = store.settle(filing.message, filing.filedAs);
    if (!settled.ok()) std::fprintf(stderr, "postern: sent, but %s\n", settled.message.c_str());
    return filing.filedAs;
  }
  if (filing.filedAs.empty()) {
    std::fprintf(stderr, "postern: sent, but cannot remove the message \"%s\": %s\n", path,
                 std::strerror(outcome.moveError));
    return {};
  }
  std::fprintf(stderr,
               "postern: sent, but cannot move the message to \"%s\": %s; the message is removed from the Outbox\n",
               filing.filedAs.c_str(), std::strerror(outcome.moveError));
  if (outcome.removeError != 0) {
    std::fprintf(stderr, "postern: sent, but cannot remove the message \"%s\": %s\n", path,
                 std::strerror(outcome.removeError));
  } else {
    store.settle(filing.message, {});
  }
  return {};
}

// Moves a message refused for good to Failed, the refusal kept beside it.
AttemptResult fail(const MessageStore& store, const std::string& path, QueueRecord record) {
  record.refused = true;
  record.nextTry = 0;
  AttemptResult result{Attempt::Failed, record.lastError, path};
  std::string failed;
  const StoreStatus moved = store.move(path, StoreFolder::Failed, store.flagsOf(path), failed);
  if (moved.ok()) {
    RemoveQueueRecord(store, path);
    WriteQueueRecord(store, failed, record);
    result.path = failed;
    std::fprintf(stderr, "postern: %s; the message is kept in Failed: %s\n", record.lastError.c_str(), failed.c_str());
  } else {
    // Left in the Outbox, marked so that nothing sends it by itself.
    WriteQueueRecord(store, path, record);
    std::fprintf(stderr, "postern: %s; %s, so it stays in the Outbox, not to be retried: %s\n",
                 record.lastError.c_str(), moved.message.c_str(), path.c_str());
  }
  return result;
}

// A listing holds a message for a moment (MessageClaim::IsHeld); a
// transport holds it for the whole hand-over. A few short waits tell them apart.
constexpr int kClaimTries = 5;
constexpr std::chrono::milliseconds kClaimWait{10};

// One hand-over of a queued message, under its claim.
AttemptResult attempt(const MessageStore& store, const std::string& path, const SubmitOptions& options) {
  MessageClaim claim(path);
  for (int tries = 1; claim.state() == MessageClaim::State::Busy && tries < kClaimTries; ++tries) {
    std::this_thread::sleep_for(kClaimWait);
    claim.retake(path);
  }
  if (claim.state() == MessageClaim::State::Gone) return {Attempt::Gone, "", path};
  if (claim.state() == MessageClaim::State::Busy) {
    return {Attempt::Busy, "another transport has it; its outcome is not known yet", path};
  }
  // Once taken it must be filed away, which needs its folder: a message
  // that could not leave the Outbox would be sent again and again.
  const StoreStatus movable = store.checkMovable(path);
  if (!movable.ok()) {
    const std::string reason = "the Outbox cannot be written (" + std::string(std::strerror(movable.error)) +
                               "), so a sent message could not leave it; it is not handed over";
    std::fprintf(stderr, "postern: %s: %s\n", reason.c_str(), path.c_str());
    return {Attempt::Queued, reason, path};
  }
  QueueRecord record = ReadQueueRecord(store, path);
  const int64_t started = std::time(nullptr);
  record.sendingSince = started;
  WriteQueueRecord(store, path, record);

  const auto limit = options.timeLimit.count() > 0 ? options.timeLimit : TransportTimeLimit(fileSize(claim.fd()));
  const TransportFiling filing = filingOf(store, path);
  const TransportResult result = RunTransport(options.send, claim.fd(), limit, &filing);
  if (result.delivered()) return {Attempt::Sent, "", filedAway(store, filing, result.filing, claim.fd())};

  const int64_t now = std::time(nullptr);
  record.sendingSince = 0;
  record.attempts += 1;
  record.lastError = result.reason();
  if (record.firstFailure == 0) record.firstFailure = started;
  if (!result.temporary()) return fail(store, path, record);
  if (now - record.firstFailure >= kGiveUpSeconds) {
    record.lastError = "given up after five days of trying; last: " + record.lastError;
    return fail(store, path, record);
  }
  const int64_t delay = RetryDelaySeconds(record.attempts);
  record.nextTry = now + delay;
  WriteQueueRecord(store, path, record);
  // Nothing wakes up for the next try: a later submit's flush, a flush by
  // hand, or the timer when the user turned it on.
  const std::string retry =
      "tried again with the next mail sent once " + inWords(delay) + " have passed (postern-queue flush sends it now)";
  std::fprintf(stderr, "postern: %s; the message stays in the Outbox, %s: %s\n", record.lastError.c_str(),
               retry.c_str(), path.c_str());
  return {result.kind == TransportResult::Kind::TimedOut ? Attempt::Hung : Attempt::Queued,
          record.lastError + "; it is " + retry, path};
}

// A mail never tried and this young is most likely its submitter's, about
// to be handed over by it: a due-only flush leaves it, so that the submitter
// can say what became of it.
constexpr int64_t kSubmitterSeconds = 10;

bool isDue(const std::string& path, const QueueRecord& record, int64_t now) {
  if (record.refused || record.nextTry > now) return false;
  if (record.attempts > 0 || record.sendingSince != 0 || !record.lastError.empty()) return true;
  struct stat status {};
  return stat(path.c_str(), &status) != 0 || status.st_mtime + kSubmitterSeconds <= now;
}

// Whether the flush of `profile` may send the mail: mail of another profile
// of the store goes only through that profile's transport.
bool isOwnMail(const QueueRecord& record, const std::string& profile) {
  return record.profile.empty() || record.profile == profile;
}

// Whether anything but `except` that the flush of `profile` sends waits in
// the Outbox with its time come.
bool otherMailDue(const MessageStore& store, const std::string& except, const std::string& profile) {
  const int64_t now = std::time(nullptr);
  for (const std::string& path : store.messages(StoreFolder::Outbox)) {
    if (path == except) continue;
    // A mail whose record is yet to come is not due (isDue): no wait for it.
    const QueueRecord record = ReadQueueRecord(store, path);
    if (isOwnMail(record, profile) && isDue(path, record, now)) return true;
  }
  return false;
}

}  // namespace

StoreStatus SubmitMessage(const MessageStore& store, const ComposedMessage& message, const SubmitOptions& options,
                          SubmitReport& report) {
  std::string queued;
  // Queued as composed: flags such as D of a draft are not the sent message's.
  ComposedMessage outgoing = message;
  outgoing.flags = kFlagNone;
  {
    // Whose mail it is, in its record before a flush can read it (settledRecord).
    const FolderLock recording = RecordingLock(store, LOCK_SH);
    StoreStatus status = store.deliver(StoreFolder::Outbox, outgoing, kFlagNone, queued,
                                       options.keepInSent ? std::string_view() : std::string_view(kNoSentTag));
    if (!status.ok()) return status;
    QueueRecord record;
    record.profile = options.profile;
    status = WriteQueueRecord(store, queued, record);
    if (!status.ok()) {
      store.remove(queued);
      return status;
    }
  }
  // Said before the hand-over: should the broker end before it can report the
  // outcome, its client still learns that the mail waits in the Outbox.
  AppendStatusLine("outbox", 0, queued);
  if (options.send.empty()) {
    report = {SubmitOutcome::Queued, "the profile has no transport (send); the message waits in the Outbox", queued};
    return StoreStatus::Success();
  }
  const AttemptResult own = attempt(store, queued, options);
  switch (own.kind) {
    case Attempt::Sent:
      report = {SubmitOutcome::Sent, "", own.path};
      break;
    case Attempt::Failed:
      report = {SubmitOutcome::Failed, own.reason, own.path};
      break;
    case Attempt::Gone:  // a flush took it as soon as it was queued
    case Attempt::Busy:
      report = {SubmitOutcome::Queued, "a flush of the Outbox is sending it", queued};
      break;
    case Attempt::Queued:
    case Attempt::Hung:
      report = {SubmitOutcome::Queued, own.reason, queued};
      break;
  }
  // A transport that just failed for a time is not asked again at once.
  const bool transportAnswers = own.kind == Attempt::Sent || own.kind == Attempt::Failed;
  if (transportAnswers && !options.flushCommand.empty() && otherMailDue(store, queued, options.profile)) {
    ChildOptions detached;
    detached.output = ChildOptions::Output::ToStandardError;
    detached.environmentUnset = {kStatusFileVariable};
    const CommandResult started = StartDetached(options.flushCommand, detached);
    if (started.ending == CommandResult::Ending::NotStarted) {
      std::fprintf(stderr, "postern: cannot run the Outbox's flush \"%s\": %s; queued mail waits\n",
                   options.flushCommand[0].c_str(), NotStartedReason(options.flushCommand, started.code).c_str());
    }
  }
  return StoreStatus::Success();
}

FlushReport FlushOutbox(const MessageStore& store, const SubmitOptions& options, const FlushOptions& flush) {
  FlushReport report;
  const FolderLock lock(store.folderPath(StoreFolder::Outbox), LOCK_EX | (flush.wait ? 0 : LOCK_NB));
  if (!lock.held()) {
    report.busy = true;
    return report;
  }
  const std::vector<std::string> queue = store.messages(StoreFolder::Outbox);
  bool hung = false;
  for (const std::string& path : queue) {
    const QueueRecord record = settledRecord(store, path);
    if (!isOwnMail(record, options.profile)) {
      report.otherProfiles += !record.refused;
      continue;
    }
    if (options.send.empty() || hung || record.refused || (flush.dueOnly && !isDue(path, record, std::time(nullptr)))) {
      report.queued += !record.refused;
      continue;
    }
    switch (attempt(store, path, options).kind) {
      case Attempt::Sent:
        ++report.sent;
        break;
      case Attempt::Failed:
        ++report.failed;
        break;
      case Attempt::Gone:
        break;
      case Attempt::Hung:
        hung = true;
        ++report.queued;
        break;
      case Attempt::Queued:
      case Attempt::Busy:
        ++report.queued;
        break;
    }
  }
  return report;
}

}  // namespace postern::provider
