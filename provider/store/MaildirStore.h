// A Maildir++ message store: the root is a Maildir (cur/, new/, tmp/) and each
// folder a Maildir named ".Name" beneath it. Everything made here is the
// user's alone: folders 0700, files 0600. Delivery is atomic: the message is
// written to tmp/, flushed, renamed into new/ (no flags) or cur/ (with flags,
// ":2,FLAGS"), and the folder flushed, so that a folder never holds part of a
// message; a failure removes what it wrote to tmp/.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "provider/base/StoreStatus.h"
#include "provider/mime/ComposedMessage.h"
#include "provider/store/MessageStore.h"

namespace postern::provider {

// "" for the Inbox (the root itself), ".Outbox", ".Sent", ".Drafts", ".Trash", ".Failed".
const char* FolderDirectoryName(StoreFolder folder);

// The ":2,…" suffix of a flag set, letters in ASCII order; "" for no flags.
std::string FlagSuffix(unsigned flags);
// The flags of a message file's name (unknown letters ignored).
unsigned FlagsOfName(const std::string& fileName);

// A message's path is <folder>/new/<unique name> (no flags) or
// <folder>/cur/<unique name>:2,<flags>; folderPath is the folder's Maildir.
class MaildirStore final : public MessageStore {
 public:
  // Makes the root and its folders (mode 0700) where they are missing, and
  // removes files a crashed writer left in their tmp/: files older than 36
  // hours whose names have the form this store's writer gives, no others.
  // A root that CheckStoreRoot refuses is an error, and nothing is made in it.
  static StoreStatus Open(const std::string& root, std::unique_ptr<MaildirStore>& store);

  std::string location() const override { return root_; }
  std::string folderPath(StoreFolder folder) const override;

  // Under the root's tmp/, so that a copy stopped by a kill leaves nothing.
  StoreStatus createDataFile(int& fd) const override;

  StoreStatus deliver(StoreFolder folder, const ComposedMessage& message, unsigned flags, std::string& path,
                      std::string_view nameTag = {}) const override;
  // The files of new/ and cur/, by modification time, then name.
  std::vector<std::string> messages(StoreFolder folder) const override;
  // A file in new/ or cur/ of one of this store's folders (what move and
  // remove accept).
  std::optional<StoreFolder> folderOf(const std::string& path) const override;
  // The file's name up to its ":2,…".
  std::string uniqueName(const std::string& path) const override;
  unsigned flagsOf(const std::string& path) const override { return FlagsOfName(path); }

  StoreStatus move(const std::string& path, StoreFolder folder, unsigned flags, std::string& movedPath) const override;
  StoreStatus remove(const std::string& path) const override;
  // Whether new/ or cur/ that holds it can be written.
  StoreStatus checkMovable(const std::string& path) const override;
  std::string movedPath(const std::string& path, StoreFolder folder, unsigned flags) const override;
  // Flushes the folders, as move and remove do.
  StoreStatus settle(const std::string& path, const std::string& movedPath) const override;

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
