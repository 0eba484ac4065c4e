// Submission through the Outbox: the messages already queued there are handed
// to the transport (oldest first), then the new message is delivered into the
// Outbox and handed over too. A message the transport takes moves to Sent with flag S, or is
// removed when it was submitted without a sent folder; one it refuses stays
// queued for the next submit. A transport that hangs (see Transport.h) ends
// the round: what is left waits for the next submit. A submitted message is never lost: once it is
// in the Outbox, the submit succeeds whether or not it could be sent.
// Submits of one store are serialised by a lock on its Outbox folder, so that
// no message is sent twice.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "provider/store/ComposedMessage.h"
#include "provider/store/MaildirStore.h"
#include "provider/store/StoreStatus.h"

namespace postern::provider {

struct SubmitOptions {
  // The transport's argument vector; empty: no transport, the message stays queued.
  std::vector<std::string> send;
  // False when the message has no PR_SENTMAIL_ENTRYID: removed once sent.
  bool keepInSent = true;
  // 0: TransportTimeLimit of each message's size.
  std::chrono::milliseconds timeLimit{0};
};

enum class SubmitOutcome { Sent, Queued };

// Fails only when the message cannot be written into the Outbox; `outcome`
// then is untouched. Transport failures go to standard error.
StoreStatus SubmitMessage(const MaildirStore& store, const ComposedMessage& message, const SubmitOptions& options,
                          SubmitOutcome& outcome);

// Hands the queued messages to the transport, as a submit does first.
// Returns how many are still queued.
size_t RetryOutbox(const MaildirStore& store, const SubmitOptions& options);

}  // namespace postern::provider
