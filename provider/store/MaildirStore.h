// A Maildir++ message store: the root is a Maildir (cur/, new/, tmp/) and each
// folder a Maildir named ".Name" beneath it. Everything made here is the
// user's alone: folders 0700, files 0600. Delivery is atomic: the message is
// written to tmp/, flushed, renamed into new/ (no flags) or cur/ (with flags,
// ":2,FLAGS"), and the folder flushed, so that a folder never holds part of a
// message; a failure removes what it wrote to tmp/.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "provider/base/StoreStatus.h"
#include "provider/mime/ComposedMessage.h"

namespace postern::provider {

// Failed holds mail the transport refused for good, out of the queue.
enum class StoreFolder { Inbox, Outbox, Sent, Drafts, Trash, Failed };

// "" for the Inbox (the root itself), ".Outbox", ".Sent", ".Drafts", ".Trash", ".Failed".
const char* FolderDirectoryName(StoreFolder folder);

// The ":2,…" suffix of a flag set, letters in ASCII order; "" for no flags.
std::string FlagSuffix(unsigned flags);
// The flags of a message file's name (unknown letters ignored).
unsigned FlagsOfName(const std::string& fileName);

class MaildirStore {
 public:
  // Makes the root and its folders (mode 0700) where they are missing, and
  // removes files a crashed writer left in their tmp/: files older than 36
  // hours whose names have the form this store's writer gives, no others.
  // A root that CheckStoreRoot refuses is an error, and nothing is made in it.
  static StoreStatus Open(const std::string& root, std::unique_ptr<MaildirStore>& store);

  const std::string& root() const { return root_; }
  // The folder's Maildir, without a trailing '/'.
  std::string folderPath(StoreFolder folder) const;

  // A new empty file (mode 0600) under the root's tmp/ for attachment data,
  // open for reading and writing in `fd`. The file has no name: it is gone
  // once the descriptor is closed, however the process ends, so that an
  // attachment copy stopped by a kill leaves nothing in the store.
  StoreStatus createDataFile(int& fd) const;

  // Writes the message as MIME into the folder with the message's flags and
  // `flags`; `path` is the delivered file. `nameTag` is added to the file's
  // unique name (the Outbox marks messages that go to no sent folder).
  StoreStatus deliver(StoreFolder folder, const ComposedMessage& message, unsigned flags, std::string& path,
                      std::string_view nameTag = {}) const;
  // Whether `path` names a message in new/ or cur/ of one of this store's
  // folders (what move and remove accept).
  bool holdsMessage(const std::string& path) const;
  // Moves a delivered message (any folder of this store) into `folder`, its
  // flags then exactly `flags`; `movedPath` is its new path.
  StoreStatus move(const std::string& path, StoreFolder folder, unsigned flags, std::string& movedPath) const;
  StoreStatus remove(const std::string& path) const;
  // The path that move gives, for a move another process makes.
  std::string movedPath(const std::string& path, StoreFolder folder, unsigned flags) const;
  // Makes durable a move (to `movedPath`) or, `movedPath` "", a removal that
  // another process made: flushes the folders, as move and remove do.
  StoreStatus settle(const std::string& path, const std::string& movedPath) const;

  // The messages of a folder (new/ and cur/), oldest first.
  std::vector<std::string> messages(StoreFolder folder) const;

 private:
  explicit MaildirStore(std::string root) : root_(std::move(root)) {}
  std::string root_;
};

// Whether `root` may be a store's root: a folder yet to be made, a Maildir
// (cur/, new/ and tmp/ of its own), or a folder that holds nothing but what a
// store is made of (empty, or a store whose making was cut short). Any other
// folder (a home folder, say) is refused with ENOTEMPTY and a message naming
// it, so that no store is ever made among the user's own files.
StoreStatus CheckStoreRoot(const std::string& root);

}  // namespace postern::provider
