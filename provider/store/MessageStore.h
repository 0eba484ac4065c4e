// The message store as its users see it: the Outbox and the queue's listing
// (send/), the compose form (compose/), the MAPI objects (mapi/) and
// postern-queue. Which store a profile has is chosen in one place,
// OpenProfileStore (provider/profile/ProfileStore.h); MaildirStore is the one
// kind there is.
//
// A store is file-backed: each message is a regular file, and callers name
// a message by its file's path (what deliver, messages and move give). The
// queue needs files: a hand-over locks the open file and gives it to the
// transport as its standard input, and the transport's supervisor, a forked
// process that may make system calls only, files a taken message away by
// rename(2). So a store of mail kept elsewhere (an IMAP account's folders)
// keeps local files of what it holds, its Outbox at least. With a message's
// file, a caller may
//   - open, read and stat it (its size; its modification time, which a move
//     keeps, is when it was written), lock it (flock) and pass the open file
//     to another process;
//   - have another process rename it to movedPath(), then call settle().
// It writes, moves and removes messages through the store only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "provider/base/StoreStatus.h"
#include "provider/mime/ComposedMessage.h"

namespace postern::provider {

// Failed holds mail the transport refused for good, out of the queue.
enum class StoreFolder { Inbox, Outbox, Sent, Drafts, Trash, Failed };

class MessageStore {
 public:
  virtual ~MessageStore() = default;

  // Where the store keeps its mail, for a person (a Maildir's root).
  virtual std::string location() const = 0;
  // A folder of the folder's own: the queue keeps its records in a state/
  // beneath it, which no reader of the store takes for mail, and its flusher
  // locks it (flock). No trailing '/'.
  virtual std::string folderPath(StoreFolder folder) const = 0;

  // A new empty file (mode 0600) for attachment data, open for reading and
  // writing in `fd`. It has no name: it is gone once the descriptor is
  // closed, however the process ends.
  virtual StoreStatus createDataFile(int& fd) const = 0;

  // Writes the message as MIME into the folder with the message's flags and
  // `flags`, whole or not at all; `path` is the delivered file. `nameTag` is
  // added to its unique name (the Outbox marks messages that go to no sent
  // folder).
  virtual StoreStatus deliver(StoreFolder folder, const ComposedMessage& message, unsigned flags, std::string& path,
                              std::string_view nameTag = {}) const = 0;
  // The messages of a folder, oldest first.
  virtual std::vector<std::string> messages(StoreFolder folder) const = 0;
  // The folder whose message `path` is; none for anything else.
  virtual std::optional<StoreFolder> folderOf(const std::string& path) const = 0;
  // The message's name in the store: its own, with its name tag, the same
  // after any move; what a person names it by (postern-queue's IDs).
  virtual std::string uniqueName(const std::string& path) const = 0;
  virtual unsigned flagsOf(const std::string& path) const = 0;

  // Moves a message into `folder`, its flags then exactly `flags`;
  // `movedPath` is its new path.
  virtual StoreStatus move(const std::string& path, StoreFolder folder, unsigned flags,
                           std::string& movedPath) const = 0;
  virtual StoreStatus remove(const std::string& path) const = 0;
  // Whether the message could be moved or removed now (its folder can be
  // written); the errno that stops it when not.
  virtual StoreStatus checkMovable(const std::string& path) const = 0;
  // The path that move gives: another process may rename the file there.
  virtual std::string movedPath(const std::string& path, StoreFolder folder, unsigned flags) const = 0;
  // Makes durable a move (to `movedPath`) or, `movedPath` "", a removal
  // that another process made, as move and remove do.
  virtual StoreStatus settle(const std::string& path, const std::string& movedPath) const = 0;
};

}  // namespace postern::provider
