// Submission through the Outbox, a queue that sends each mail at least once
// and, short of a crash in a window of milliseconds, exactly once:
//
// - A submit delivers its message into the Outbox and hands it to the
//   transport at once, before anything that waits there, so that a queue never
//   delays a new mail. Then, when other mail is due, it starts the flush
//   command (detached, not waited for): no request waits for the queue.
// - A message is handed over only while its file is open and locked (flock),
//   and only when its folder can be written, so that once sent it can be filed
//   away. The lock goes with the file into the transport's standard input: it
//   is held as long as any process of that transport runs, and no one else
//   hands the message over meanwhile ("being sent, outcome unknown").
// - Taken (exit 0): the message moves to Sent with flag S, or is removed when
//   it was submitted without a sent folder. Refused for a time (see
//   TransportResult::temporary): it stays queued, its next try one minute
//   later, doubling up to four hours; after five days of that it counts as
//   refused. Refused for good: it moves to Failed with the transport's words.
// - A flush retries the queue, one flusher per store at a time (flock on the
//   Outbox's folderPath); others pass (or wait, when asked to). It sends the
//   mail of its own profile (and mail that names none) only.
// A submitted message is never lost: once it is in the Outbox, the submit
// succeeds whether or not it could be sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "provider/base/StoreStatus.h"
#include "provider/mime/ComposedMessage.h"
#include "provider/store/MessageStore.h"

namespace postern::provider {

struct SubmitOptions {
  // The transport's argument vector; empty: no transport, the message stays queued.
  std::vector<std::string> send;
  // False when the message has no PR_SENTMAIL_ENTRYID: removed once sent.
  bool keepInSent = true;
  // 0: TransportTimeLimit of each message's size.
  std::chrono::milliseconds timeLimit{0};
  // Started detached after a submit that found other mail due; empty: none.
  std::vector<std::string> flushCommand;
  // The profile that submits or flushes. A submit records it with the mail;
  // a flush sends only mail recorded with it or with none, so that mail of
  // another profile of the same store never goes through this transport.
  std::string profile;
};

enum class SubmitOutcome { Sent, Queued, Failed };

struct SubmitReport {
  SubmitOutcome outcome = SubmitOutcome::Queued;
  // Why it was queued or failed, for a person; "" when sent.
  std::string reason;
  // The message's file after the submit (in Sent, the Outbox or Failed; ""
  // when it was removed once sent).
  std::string path;
};

// Fails only when the message cannot be written into the Outbox; `report`
// then is untouched. Transport failures go to standard error.
StoreStatus SubmitMessage(const MessageStore& store, const ComposedMessage& message, const SubmitOptions& options,
                          SubmitReport& report);
inline StoreStatus SubmitMessage(const MessageStore& store, const ComposedMessage& message,
                                 const SubmitOptions& options, SubmitOutcome& outcome) {
  SubmitReport report;
  StoreStatus status = SubmitMessage(store, message, options, report);
  if (status.ok()) outcome = report.outcome;
  return status;
}

struct FlushReport {
  size_t sent = 0;
  // Still in the Outbox after the flush (not due yet, failed for a time,
  // being sent by another transport, or not tried after a hung one).
  size_t queued = 0;
  // Moved to Failed by this flush.
  size_t failed = 0;
  // Left in the Outbox for the flush of the profile that queued them.
  size_t otherProfiles = 0;
  // Another flush of this store was running (and `wait` was false): nothing done.
  bool busy = false;
};

struct FlushOptions {
  // Only mail whose next try has come (and, of mail never tried, only what
  // is older than 10 s: younger is its submitter's to hand over); else every
  // queued mail, now.
  bool dueOnly = false;
  // Waits for a running flush to end instead of passing.
  bool wait = false;
};

// Hands the queued messages to the transport, oldest first. A transport that
// hangs ends the round: the rest wait for the next flush.
FlushReport FlushOutbox(const MessageStore& store, const SubmitOptions& options, const FlushOptions& flush);

}  // namespace postern::provider
