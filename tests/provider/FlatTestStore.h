// A second kind of MessageStore, for tests: laid out unlike a Maildir, so
// that code which took a Maildir's paths apart would fail on it. Each folder
// is one directory of the root ("outbox", "sent", …) holding its messages'
// files, named "<unique name>" or "<unique name>+<flag letters>"; the data
// files are unnamed files of the root. Header only, as the provider's tests
// link no support library.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "provider/mime/MimeWriter.h"
#include "provider/store/MessageStore.h"

namespace postern::testing {

// Keeps no record of its messages in memory: the folder is the directory a file lies in, and the
// flags are the letters after '+' in its name. A change of either is therefore a rename, and two
// stores on one root see the same messages. fileOf builds these paths; folderOf, uniqueName and
// flagsOf take them apart again.
class FlatTestStore final : public provider::MessageStore {
 public:
  // Makes the root (whose parent must exist) and the folders.
  explicit FlatTestStore(std::string root) : root_(std::move(root)) {
    // A directory that exists already is kept with its contents, so a store can be opened again on
    // the same root.
    mkdir(root_.c_str(), 0700);
    for (provider::StoreFolder folder : kFolders) mkdir(folderPath(folder).c_str(), 0700);
  }

  std::string location() const override { return "a flat test store at " + root_; }
  std::string folderPath(provider::StoreFolder folder) const override {
    // Indexed by the enum's value, so the names must stand in the order of StoreFolder's values.
    static constexpr const char* kNames[] = {"inbox", "outbox", "sent", "drafts", "trash", "failed"};
    return root_ + "/" + kNames[static_cast<int>(folder)];
  }

  provider::StoreStatus createDataFile(int& fd) const override {
    // O_TMPFILE takes a directory and makes a file without a name in it, which vanishes when its
    // last descriptor is closed. The caller owns fd; on failure it is -1.
    fd = open(root_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    return fd >= 0 ? provider::StoreStatus::Success() : failure("cannot make a data file in", root_);
  }

  // Writes the message to a .part file in the root and renames it into its folder once complete,
  // so messages() cannot list a half-written one. The message's own flags are added to those
  // passed in, and path is set only on success.
  provider::StoreStatus deliver(provider::StoreFolder folder, const provider::ComposedMessage& message, unsigned flags,
                                std::string& path, std::string_view nameTag = {}) const override {
    // Shared by all stores of the process; together with the process id it keeps names apart even
    // when several stores use one root. The tag becomes part of the unique name and must not
    // contain '+', where uniqueName cuts.
    static int count = 0;
    const std::string name = "m" + std::to_string(getpid()) + "-" + std::to_string(++count) + std::string(nameTag);
    const std::string written = root_ + "/" + name + ".part";
    const int fd = open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return failure("cannot make", written);
    provider::StoreStatus status = provider::WriteMime(message, fd);
    close(fd);
    const std::string delivered = fileOf(folder, name, flags | message.flags);
    // The status is made before the unlink below, which could change errno.
    if (status.ok() && rename(written.c_str(), delivered.c_str()) != 0) status = failure("cannot deliver", delivered);
    if (!status.ok()) {
      unlink(written.c_str());
      return status;
    }
    path = delivered;
    return status;
  }

  // Oldest first by modification time, then by path where times are equal. A rename leaves that
  // time alone, so a moved message keeps its age. A folder that cannot be read gives an empty
  // list.
  std::vector<std::string> messages(provider::StoreFolder folder) const override {
    std::vector<std::tuple<time_t, long, std::string>> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folderPath(folder), ignored)) {
      struct stat status {};
      // A file may be moved or removed between the listing and the stat; it is then left out.
      if (!entry.is_regular_file() || stat(entry.path().c_str(), &status) != 0) continue;
      found.emplace_back(status.st_mtim.tv_sec, status.st_mtim.tv_nsec, entry.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& entry : found) paths.push_back(std::move(std::get<2>(entry)));
    return paths;
  }

  std::optional<provider::StoreFolder> folderOf(const std::string& path) const override {
    // Compared as text, so the path must be spelled as this store returns it. A file directly in
    // the root belongs to no folder.
    const std::string parent = path.substr(0, path.rfind('/'));
    for (provider::StoreFolder folder : kFolders) {
      if (parent == folderPath(folder)) return folder;
    }
    return std::nullopt;
  }
  std::string uniqueName(const std::string& path) const override {
    const std::string name = path.substr(path.rfind('/') + 1);
    return name.substr(0, name.find('+'));
  }
  unsigned flagsOf(const std::string& path) const override {
    const std::string name = path.substr(path.rfind('/') + 1);
    const size_t plus = name.find('+');
    unsigned flags = provider::kFlagNone;
    // The reverse of fileOf: "m12-1+dp" gives bits 0 and 2, that is 1 | 4 = 5. The search starts
    // at the '+', so letters in the unique name do not count as flags.
    for (size_t bit = 0; plus != std::string::npos && bit < kLetters.size(); ++bit) {
      if (name.find(kLetters[bit], plus) != std::string::npos) flags |= 1u << bit;
    }
    return flags;
  }

  provider::StoreStatus move(const std::string& path, provider::StoreFolder folder, unsigned flags,
                             std::string& movedPath) const override {
    // The parameter movedPath hides the method of that name, hence this->. The flags passed in
    // replace the old ones and are not added to them.
    const std::string moved = this->movedPath(path, folder, flags);
    if (rename(path.c_str(), moved.c_str()) != 0) return failure("cannot move", path);
    movedPath = moved;
    return provider::StoreStatus::Success();
  }
  provider::StoreStatus remove(const std::string& path) const override {
    // A message that is already gone counts as removed.
    return unlink(path.c_str()) == 0 || errno == ENOENT ? provider::StoreStatus::Success()
                                                        : failure("cannot remove", path);
  }
  provider::StoreStatus checkMovable(const std::string& path) const override {
    // A rename needs write access to the directory, not to the file. Only the directory the
    // message leaves is checked.
    const std::string parent = path.substr(0, path.rfind('/'));
    return access(parent.c_str(), W_OK) == 0 ? provider::StoreStatus::Success() : failure("cannot write", parent);
  }
  std::string movedPath(const std::string& path, provider::StoreFolder folder, unsigned flags) const override {
    return fileOf(folder, uniqueName(path), flags);
  }
  // Nothing to flush: a test store need not survive a crash.
  provider::StoreStatus settle(const std::string&, const std::string&) const override {
    return provider::StoreStatus::Success();
  }

 private:
  // The constructor makes these folders and folderOf searches them; a new folder needs an entry
  // here and a name in folderPath.
  static constexpr provider::StoreFolder kFolders[] = {provider::StoreFolder::Inbox, provider::StoreFolder::Outbox,
                                                       provider::StoreFolder::Sent,  provider::StoreFolder::Drafts,
                                                       provider::StoreFolder::Trash, provider::StoreFolder::Failed};
  // The letter of each flag bit, from kFlagDraft up.
  static constexpr std::string_view kLetters = "dfprst";

  static provider::StoreStatus failure(const std::string& what, const std::string& path) {
    // Saved first, since building the text may change errno. Call this directly after the call
    // that failed.
    const int error = errno;
    return provider::StoreStatus::Failure(error, what + " " + path + ": " + std::strerror(error));
  }
  std::string fileOf(provider::StoreFolder folder, const std::string& name, unsigned flags) const {
    std::string letters;
    // Letters are added in bit order, so a set of flags has one spelling: 5 gives "+dp", and 0
    // gives no '+' at all. Bits beyond the last letter are dropped.
    for (size_t bit = 0; bit < kLetters.size(); ++bit) {
      if ((flags & (1u << bit)) != 0) letters += kLetters[bit];
    }
    return folderPath(folder) + "/" + name + (letters.empty() ? "" : "+" + letters);
  }

  std::string root_;
};

}  // namespace postern::testing
