/*
 * Keeps mail as one file per message in a Maildir++ tree: the root is the Inbox, the other folders
 * are dot-directories below it, and each has cur, new and tmp. Open checks the root and makes the
 * tree; deliver writes a message in tmp, flushes it and renames it into place. Later moves are
 * renames that keep the unique name and change folder and flag suffix. No index is held: folders
 * are told from paths, flags from file names, and listings are read anew. Failures are built from
 * errno, so nothing may disturb it between the failing call and failure().
 */
#include "provider/store/MaildirStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <tuple>

#include "provider/mime/MimeWriter.h"

namespace postern::provider {
namespace {

constexpr StoreFolder kAllFolders[] = {StoreFolder::Inbox,  StoreFolder::Outbox, StoreFolder::Sent,
                                       StoreFolder::Drafts, StoreFolder::Trash,  StoreFolder::Failed};
constexpr const char* kParts[] = {"cur", "new", "tmp"};
// Files left in tmp/ this long are a crashed writer's, as Maildir readers take them.
constexpr time_t kStaleSeconds = 36 * 3600;

// In alphabetical order of the letters, as Maildir wants them in a name; FlagSuffix writes them in
// the order of this table.
constexpr struct {
  unsigned flag;
  char letter;
} kFlagLetters[] = {{kFlagDraft, 'D'},   {kFlagFlagged, 'F'}, {kFlagPassed, 'P'},
                    {kFlagReplied, 'R'}, {kFlagSeen, 'S'},    {kFlagTrashed, 'T'}};

StoreStatus failure(const std::string& what, const std::string& path) {
  // Taken before the text is put together, since allocating the strings may change errno.
  const int error = errno;
  return StoreStatus::Failure(error, what + " \"" + path + "\": " + std::strerror(error));
}

StoreStatus makeFolder(const std::string& path) {
  // EEXIST does not say what is there, so the stat below decides: a link to a folder passes, a
  // plain file fails with ENOTDIR.
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return failure("cannot read the folder", path);
    if (!S_ISDIR(status.st_mode)) {
      errno = ENOTDIR;
      return failure("not a folder:", path);
    }
    return StoreStatus::Success();
  }
  return failure("cannot make the folder", path);
}

// The folder and the ones above it that are missing.
StoreStatus makeFolders(const std::string& path) {
  // The search starts at 1 to skip the leading slash: for "/a/b/c" the loop makes "/a" and "/a/b",
  // and makeFolder makes and checks the last. A plain file in between passes as EEXIST here and
  // makes the next mkdir fail.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) {
      return failure("cannot make the folder", path.substr(0, slash));
    }
  }
  return makeFolder(path);
}

StoreStatus syncFolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure("cannot open the folder", path);
  const bool synced = fsync(fd) == 0;
  // The errno of fsync is kept across close, which may set its own, so that failure() reports the
  // flush.
  const int error = errno;
  close(fd);
  errno = error;
  return synced ? StoreStatus::Success() : failure("cannot flush the folder", path);
}

// Maildir's host part: '/' and ':' would end the name or start its flags.
std::string hostPart() {
  char host[256] = {};
  // One byte less than the buffer is offered, so a host name cut short still ends in a zero.
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
  std::string part;
  for (const char* c = host; *c != '\0'; ++c) {
    if (*c == '/') {
      part += "\\057";
    } else if (*c == ':') {
      part += "\\072";
    } else {
      part += *c;
    }
  }
  return part;
}

// "<seconds>.M<microseconds>P<pid>Q<count>.<host>", unique for this process.
std::string newUniqueName() {
  // Atomic, so that two threads in the same microsecond still get different names; the process id
  // keeps processes on one host apart.
  static std::atomic<unsigned long> count{0};
  timeval now{};
  gettimeofday(&now, nullptr);
  return std::to_string(now.tv_sec) + ".M" + std::to_string(now.tv_usec) + "P" + std::to_string(getpid()) + "Q" +
         std::to_string(++count) + "." + hostPart();
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A path that ends in a slash gives "", which folderOf refuses.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The name without its ":2,…" information.
std::string uniquePart(const std::string& name) {
  // The first colon is the right one for names made here, since hostPart writes a colon of the
  // host name as "\072".
  const size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(0, colon);
}

// Digits, then `marker`, at `at`; moves `at` past them.
bool takeNumber(std::string_view name, size_t& at, char marker) {
  const size_t start = at;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
  // On false `at` may already stand past some digits, so a caller has to give up on the name, as
  // isWrittenName does.
  if (at == start || at >= name.size() || name[at] != marker) return false;
  ++at;
  return true;
}

// Whether `name` has the form newUniqueName() gives, with whatever a writer of
// this store adds to it (a name tag such as ",nosent", ".data"): the only
// files the sweep of tmp/ may remove, a store's folder being possibly one
// the user keeps files of their own in.
bool isWrittenName(std::string_view name) {
  size_t at = 0;
  // Traced on "1700.M52P7Q1.box": "1700." is taken, then 'M' by the increment, then "52P", "7Q"
  // and "1.", which leaves "box" for the loop below. The size check has to come before name[at].
  if (!takeNumber(name, at, '.') || at >= name.size() || name[at++] != 'M') return false;
  if (!takeNumber(name, at, 'P') || !takeNumber(name, at, 'Q') || !takeNumber(name, at, '.')) return false;
  if (at == name.size()) return false;
  for (; at < name.size(); ++at) {
    const char c = name[at];
    // The backslash is there for hostPart's escapes. A colon is not accepted, so a name with flags
    // does not match.
    const bool hostOrTag = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view(".-_,\\").find(c) != std::string_view::npos;
    if (!hostOrTag) return false;
  }
  return true;
}

void removeStale(const std::string& tmp) {
  DIR* folder = opendir(tmp.c_str());
  if (folder == nullptr) return;
  const time_t now = std::time(nullptr);
  while (const dirent* entry = readdir(folder)) {
    if (!isWrittenName(entry->d_name)) continue;
    struct stat status {};
    // The entry itself is looked at, not what a link points to, so links and folders stay. Age
    // counts from the last write: a file still being written keeps renewing it.
    if (fstatat(dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
        status.st_mtime + kStaleSeconds < now) {
      unlinkat(dirfd(folder), entry->d_name, 0);
    }
  }
  closedir(folder);
}

bool isFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// What a store's root holds of its own: its Maildir and its folders.
bool isStoreEntry(std::string_view name) {
  for (const char* part : kParts) {
    if (name == part) return true;
  }
  for (StoreFolder folder : kAllFolders) {
    // The Inbox gives "" here, which no directory entry is called.
    if (name == FolderDirectoryName(folder)) return true;
  }
  return false;
}

// Creates `path` for writing, exactly 0600 whatever the umask.
int createPrivateFile(const std::string& path) {
  // O_EXCL makes an existing name an error instead of overwriting it; the caller gets -1 with
  // errno set.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) fchmod(fd, 0600);
  return fd;
}

}  // namespace

const char* FolderDirectoryName(StoreFolder folder) {
  switch (folder) {
    case StoreFolder::Outbox:
      return ".Outbox";
    case StoreFolder::Sent:
      return ".Sent";
    case StoreFolder::Drafts:
      return ".Drafts";
    case StoreFolder::Trash:
      return ".Trash";
    case StoreFolder::Failed:
      return ".Failed";
    case StoreFolder::Inbox:
      break;
  }
  // The Inbox has no directory of its own; folderPath answers for it with the root before asking
  // here.
  return "";
}

std::string FlagSuffix(unsigned flags) {
  std::string letters;
  for (const auto& entry : kFlagLetters) {
    if ((flags & entry.flag) != 0) letters += entry.letter;
  }
  // Without flags there is no suffix at all, not a bare ":2,". Seen and Replied together give
  // ":2,RS", whatever order the bits were set in.
  return letters.empty() ? std::string() : ":2," + letters;
}

unsigned FlagsOfName(const std::string& fileName) {
  // Letters that are not in the table are passed over, so ":2,SX" reads as Seen alone, and a
  // repeated letter sets the same bit again.
  const size_t info = fileName.rfind(":2,");
  if (info == std::string::npos) return kFlagNone;
  unsigned flags = kFlagNone;
  for (size_t i = info + 3; i < fileName.size(); ++i) {
    for (const auto& entry : kFlagLetters) {
      if (fileName[i] == entry.letter) flags |= entry.flag;
    }
  }
  return flags;
}

StoreStatus CheckStoreRoot(const std::string& root) {
  DIR* listing = opendir(root.c_str());
  if (listing == nullptr) {
    // A root yet to be made, or not a folder: making it says which.
    return StoreStatus::Success();
  }
  bool foreign = false;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && !isStoreEntry(name)) foreign = true;
  }
  closedir(listing);
  // Foreign files are accepted only beside a complete Maildir. A root with nothing but the store's
  // own names passes even when incomplete, such as one with cur/ alone after an Open that was cut
  // short.
  const bool maildir = isFolder(root + "/cur") && isFolder(root + "/new") && isFolder(root + "/tmp");
  if (!foreign || maildir) return StoreStatus::Success();
  return StoreStatus::Failure(ENOTEMPTY, "the store \"" + root +
                                             "\" is not a Maildir (it has no cur/, new/ and tmp/ of its own) and "
                                             "holds other files: a store needs an empty or new folder");
}

StoreStatus MaildirStore::Open(const std::string& root, std::unique_ptr<MaildirStore>& store) {
  if (root.empty() || root[0] != '/') return StoreStatus::Failure(EINVAL, "the store's root is not an absolute path");
  std::unique_ptr<MaildirStore> opened(new MaildirStore(root));
  // Checked before anything is made, so that a refused root gets no folders. Each later step runs
  // only while status is ok, which keeps the first error for the caller.
  StoreStatus status = CheckStoreRoot(root);
  if (status.ok()) status = makeFolders(root);
  for (StoreFolder folder : kAllFolders) {
    const std::string path = opened->folderPath(folder);
    if (status.ok() && folder != StoreFolder::Inbox) status = makeFolder(path);
    for (const char* part : kParts) {
      if (status.ok()) status = makeFolder(path + "/" + part);
    }
    // Maildir++ marks each folder below the root with this empty file.
    if (status.ok() && folder != StoreFolder::Inbox) {
      const std::string marker = path + "/maildirfolder";
      // The marker exists from the second Open on, and O_EXCL then fails; the result does not
      // count against the Open.
      const int fd = createPrivateFile(marker);
      if (fd >= 0) close(fd);
    }
    if (status.ok()) removeStale(path + "/tmp");
  }
  if (!status.ok()) return status;
  store = std::move(opened);
  return StoreStatus::Success();
}

std::string MaildirStore::folderPath(StoreFolder folder) const {
  return folder == StoreFolder::Inbox ? root_ : root_ + "/" + FolderDirectoryName(folder);
}

StoreStatus MaildirStore::createDataFile(int& fd) const {
  const std::string tmp = root_ + "/tmp";
  // An unnamed file is gone with its last descriptor, so nothing has to clean it up. EISDIR below
  // is the answer of a kernel that does not know O_TMPFILE and sees a folder opened for writing.
  int created = open(tmp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // A filesystem without unnamed files: a named one, its name removed at
  // once. Only a crash between the two leaves it, for the sweep of tmp/.
  if (created < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    const std::string named = tmp + "/" + newUniqueName() + ".data";
    created = open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (created < 0) return failure("cannot make the data file", named);
    unlink(named.c_str());
  }
  if (created < 0) return failure("cannot make a data file in", tmp);
  fchmod(created, 0600);
  fd = created;
  return StoreStatus::Success();
}

// The message gets its final name only once it is written and flushed, so a reader of new/ or cur/
// does not meet half a message. `path` is set on success alone.
StoreStatus MaildirStore::deliver(StoreFolder folder, const ComposedMessage& message, unsigned flags, std::string& path,
                                  std::string_view nameTag) const {
  const std::string folderPath = this->folderPath(folder);
  const std::string name = newUniqueName() + std::string(nameTag);
  const std::string temporary = folderPath + "/tmp/" + name;
  const int fd = createPrivateFile(temporary);
  if (fd < 0) return failure("cannot make the message file", temporary);

  StoreStatus status = WriteMime(message, fd);
  if (status.ok() && fsync(fd) != 0) status = failure("cannot flush the message", temporary);
  // Closed even after an earlier error, which it does not replace; a close that fails counts,
  // since a write error may show up only here.
  if (close(fd) != 0 && status.ok()) status = failure("cannot write the message", temporary);
  const unsigned all = flags | message.flags;
  // Names in new/ carry no flags, so a flagged message goes straight to cur/: a draft becomes
  // ".Drafts/cur/<name>:2,D", one without flags "new/<name>".
  const std::string delivered = folderPath + (all != kFlagNone ? "/cur/" : "/new/") + name + FlagSuffix(all);
  if (status.ok() && rename(temporary.c_str(), delivered.c_str()) != 0) {
    status = failure("cannot deliver the message", delivered);
  }
  if (!status.ok()) {
    unlink(temporary.c_str());
    return status;
  }
  // The rename is durable once the folder is flushed; until then the message
  // may yet vanish in a crash, but never be there in part.
  status = syncFolder(parentOf(delivered));
  // The result is not used: the new name is durable already, and this only flushes the old one's
  // removal.
  if (status.ok()) syncFolder(folderPath + "/tmp");
  if (!status.ok()) {
    // A caller told of a failure may deliver again, so the message is taken out rather than left
    // to become a duplicate.
    unlink(delivered.c_str());
    return status;
  }
  path = delivered;
  return StoreStatus::Success();
}

std::optional<StoreFolder> MaildirStore::folderOf(const std::string& path) const {
  const std::string name = baseName(path);
  if (name.empty() || name[0] == '.') return std::nullopt;
  const std::string parent = parentOf(path);
  for (StoreFolder folder : kAllFolders) {
    // Compared as text, so the path has to be spelled as folderPath spells it. Files in tmp/ or in
    // any other subfolder are no messages.
    if (parent == folderPath(folder) + "/new" || parent == folderPath(folder) + "/cur") return folder;
  }
  return std::nullopt;
}

std::string MaildirStore::uniqueName(const std::string& path) const { return uniquePart(baseName(path)); }

std::string MaildirStore::movedPath(const std::string& path, StoreFolder folder, unsigned flags) const {
  // Only computes the path. The flags are the full new set, not an addition: "cur/<name>:2,S"
  // moved to Trash with none becomes ".Trash/new/<name>".
  return folderPath(folder) + (flags != kFlagNone ? "/cur/" : "/new/") + uniquePart(baseName(path)) + FlagSuffix(flags);
}

StoreStatus MaildirStore::move(const std::string& path, StoreFolder folder, unsigned flags,
                               std::string& movedPath) const {
  const std::string moved = this->movedPath(path, folder, flags);
  if (!folderOf(path)) {
    errno = EINVAL;
    return failure("not a message of the store:", path);
  }
  if (rename(path.c_str(), moved.c_str()) != 0) return failure("cannot move the message to", moved);
  // The folder that gained the name is flushed before the one that lost it, so that a crash
  // between the two does not lose the message. `movedPath` is set once both are done.
  StoreStatus status = syncFolder(parentOf(moved));
  if (status.ok()) status = syncFolder(parentOf(path));
  if (!status.ok()) return status;
  movedPath = moved;
  return StoreStatus::Success();
}

StoreStatus MaildirStore::remove(const std::string& path) const {
  if (!folderOf(path)) {
    errno = EINVAL;
    return failure("not a message of the store:", path);
  }
  // A message already gone counts as removed, and its folder is flushed all the same.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return failure("cannot remove the message", path);
  return syncFolder(parentOf(path));
}

StoreStatus MaildirStore::checkMovable(const std::string& path) const {
  const std::string folder = parentOf(path);
  // Renaming or unlinking needs write permission on the folder that holds the file, not on the
  // file.
  return access(folder.c_str(), W_OK) == 0 ? StoreStatus::Success() : failure("cannot write the folder", folder);
}

StoreStatus MaildirStore::settle(const std::string& path, const std::string& movedPath) const {
  // Does only the flushes of a move or removal, in move()'s order. An empty `movedPath` stands for
  // a removal, which leaves just the old folder to flush.
  StoreStatus status = movedPath.empty() ? StoreStatus::Success() : syncFolder(parentOf(movedPath));
  if (status.ok()) status = syncFolder(parentOf(path));
  return status;
}

std::vector<std::string> MaildirStore::messages(StoreFolder folder) const {
  std::vector<std::tuple<time_t, long, std::string>> found;
  for (const char* part : {"new", "cur"}) {
    const std::string path = folderPath(folder) + "/" + part;
    DIR* listing = opendir(path.c_str());
    // A folder that cannot be opened adds nothing to the list and is not reported.
    if (listing == nullptr) continue;
    while (const dirent* entry = readdir(listing)) {
      if (entry->d_name[0] == '.') continue;
      struct stat status {};
      // An entry may be renamed or removed between readdir and this look; it is then skipped, as
      // links and folders are.
      if (fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
        continue;
      }
      found.emplace_back(status.st_mtim.tv_sec, status.st_mtim.tv_nsec, path + "/" + entry->d_name);
    }
    closedir(listing);
  }
  // Oldest first by modification time, down to the nanosecond; equal times are ordered by path,
  // which keeps the order steady from call to call.
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& entry : found) paths.push_back(std::move(std::get<2>(entry)));
  return paths;
}

}  // namespace postern::provider
