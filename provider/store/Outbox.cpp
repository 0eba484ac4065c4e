#include "provider/store/Outbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "provider/store/Transport.h"

namespace postern::provider {
namespace {

// In the unique name of a queued message that goes to no sent folder once sent.
constexpr const char* kNoSentTag = ",nosent";

// Holds the Outbox's lock (flock on the folder) while it lives.
class OutboxLock {
 public:
  explicit OutboxLock(const std::string& folder) : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~OutboxLock() {
    if (fd_ >= 0) close(fd_);
  }
  OutboxLock(const OutboxLock&) = delete;
  OutboxLock& operator=(const OutboxLock&) = delete;

 private:
  int fd_;
};

bool goesToNoSentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  return name.substr(0, name.find(':')).find(kNoSentTag) != std::string::npos;
}

uint64_t fileSize(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

enum class SendResult { Sent, Refused, Hung };

// Hands one queued message to the transport and files it away when taken.
SendResult send(const MaildirStore& store, const std::string& path, const SubmitOptions& options) {
  const auto limit = options.timeLimit.count() > 0 ? options.timeLimit : TransportTimeLimit(fileSize(path));
  const TransportResult result = RunTransport(options.send, path, limit);
  if (!result.delivered()) {
    std::fprintf(stderr, "postern: %s; the message stays in the Outbox: %s\n", result.detail.c_str(), path.c_str());
    return result.kind == TransportResult::Kind::TimedOut ? SendResult::Hung : SendResult::Refused;
  }
  StoreStatus filed = StoreStatus::Success();
  if (goesToNoSentFolder(path)) {
    filed = store.remove(path);
  } else {
    std::string sent;
    filed = store.move(path, StoreFolder::Sent, FlagsOfName(path) | kFlagSeen, sent);
    // A sent message must leave the Outbox, or it would be sent again.
    if (!filed.ok()) {
      std::fprintf(stderr, "postern: sent, but %s; the message is removed from the Outbox\n", filed.message.c_str());
      filed = store.remove(path);
    }
  }
  if (!filed.ok()) std::fprintf(stderr, "postern: sent, but %s\n", filed.message.c_str());
  return SendResult::Sent;
}

struct Round {
  size_t left = 0;
  bool hung = false;
};

// Sends the queued messages, oldest first. A transport that hung ends the
// round: the rest stay queued.
Round sendQueued(const MaildirStore& store, const SubmitOptions& options) {
  Round round;
  const std::vector<std::string> queue = store.messages(StoreFolder::Outbox);
  round.left = queue.size();
  if (options.send.empty()) return round;
  for (const std::string& path : queue) {
    const SendResult result = send(store, path, options);
    if (result == SendResult::Sent) --round.left;
    if (result == SendResult::Hung) {
      round.hung = true;
      break;
    }
  }
  return round;
}

}  // namespace

StoreStatus SubmitMessage(const MaildirStore& store, const ComposedMessage& message, const SubmitOptions& options,
                          SubmitOutcome& outcome) {
  OutboxLock lock(store.folderPath(StoreFolder::Outbox));
  const Round retried = sendQueued(store, options);
  std::string queued;
  // Queued as composed: flags such as D of a draft are not the sent message's.
  ComposedMessage outgoing = message;
  outgoing.flags = kFlagNone;
  StoreStatus status = store.deliver(StoreFolder::Outbox, outgoing, kFlagNone, queued,
                                     options.keepInSent ? std::string_view() : std::string_view(kNoSentTag));
  if (!status.ok()) return status;
  // After a hung transport the new message waits for the next submit too.
  const bool sent = !options.send.empty() && !retried.hung && send(store, queued, options) == SendResult::Sent;
  outcome = sent ? SubmitOutcome::Sent : SubmitOutcome::Queued;
  return StoreStatus::Success();
}

size_t RetryOutbox(const MaildirStore& store, const SubmitOptions& options) {
  OutboxLock lock(store.folderPath(StoreFolder::Outbox));
  return sendQueued(store, options).left;
}

}  // namespace postern::provider
