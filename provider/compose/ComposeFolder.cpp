/*
 * Builds a private folder of files for a mail program. make() checks the parent folder, clears out
 * old compose folders and creates a new one with a unique name; add() and addBody() then put files
 * in it through createFile(), which never overwrites. make() must succeed before files are added,
 * since their paths start with path_. The end of the object leaves the folder on disk, so a caller
 * whose compose failed has to call remove().
 */
#include "provider/compose/ComposeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace postern::provider {
namespace {

constexpr char kFolderPrefix[] = "compose-";

StoreStatus failure(int error, const std::string& what) {
  return StoreStatus::Failure(error, what + ": " + std::strerror(error));
}

// "name.ext" as "name (N).ext"; a name without an extension, or only a
// leading dot's, gets the number at its end.
std::string numbered(const std::string& name, int number) {
  // The last dot counts: with number 2, "a.tar.gz" becomes "a.tar (2).gz", "README" becomes
  // "README (2)" and ".profile" becomes ".profile (2)".
  const size_t dot = name.rfind('.');
  const std::string suffix = " (" + std::to_string(number) + ")";
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. A write of 0
// bytes counts as a failure, which keeps the loop from spinning.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

// Copies `from` from its offset 0 on, leaving its file offset alone: a data
// file's descriptor is shared with the message writer.
bool copyAll(int from, int to) {
  off_t offset = 0;
  // copy_file_range moves the data in the kernel; across file systems it may
  // refuse, and a plain copy does it then.
  for (;;) {
    const ssize_t moved = copy_file_range(from, &offset, to, nullptr, 1 << 30, 0);
    if (moved == 0) return true;
    if (moved > 0) continue;
    if (errno == EINTR) continue;
    // `offset` and the target's own position have both moved past what was copied so far, so the
    // plain copy below goes on from there instead of starting again.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = pread(from, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!writeAll(to, buffer, static_cast<size_t>(got))) return false;
    offset += got;
  }
}

// The user's own folder of mode 0700, made when missing; never one another
// user could have put there or a link to one.
StoreStatus privateRoot(const std::string& root) {
  if (mkdir(root.c_str(), 0700) == 0) {
    chmod(root.c_str(), 0700);  // the umask may have taken the owner's bits
  } else if (errno != EEXIST) {
    return failure(errno, "cannot make " + root);
  }
  struct stat status {};
  // lstat, not stat: a link is then seen as a link and fails the S_ISDIR test, wherever it points.
  if (lstat(root.c_str(), &status) != 0) return failure(errno, "cannot use " + root);
  // 077 covers every group and other bit, so mode 0700 passes and 0750 fails.
  if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
    return StoreStatus::Failure(EACCES, "cannot use " + root + ": it is not a folder of the user's own, mode 0700");
  }
  return StoreStatus::Success();
}

void sweep(const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  const auto now = fs::file_time_type::clock::now();
  for (const fs::directory_entry& entry : fs::directory_iterator(root, ignored)) {
    if (entry.path().filename().string().rfind(kFolderPrefix, 0) != 0) continue;
    // is_directory follows links, so a link to a folder passes it and needs the second test.
    if (!entry.is_directory(ignored) || entry.is_symlink(ignored)) continue;
    const auto changed = entry.last_write_time(ignored);
    // The age is taken from the folder's own modification time, which changes when files are added
    // or removed in it, not when they are read.
    if (!ignored && now - changed > kComposeFolderSweepAge) fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace

std::string SafeAttachmentName(std::string_view name) {
  std::string safe(name);
  for (char& c : safe) {
    if (c == '/') c = '_';
  }
  if (safe.empty()) return "attachment";
  // The slashes are gone by now: "../x" is ".._x" at this point and ends as "_._x".
  if (safe[0] == '-' || safe[0] == '.') safe[0] = '_';
  return safe;
}

std::string ComposeFoldersRoot() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::string root = runtime;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root + "/postern";
  }
  return "/tmp/postern-" + std::to_string(geteuid());
}

StoreStatus ComposeFolder::make() {
  const std::string root = ComposeFoldersRoot();
  StoreStatus usable = privateRoot(root);
  if (!usable.ok()) return usable;
  // Comes after the check of the root, so that nothing is deleted in a folder that failed it.
  sweep(root);
  std::string pattern = root + "/" + kFolderPrefix + "XXXXXX";
  // mkdtemp writes the name it chose over the X's in `pattern` and makes the folder with mode
  // 0700.
  if (mkdtemp(pattern.data()) == nullptr) return failure(errno, "cannot make a folder in " + root);
  path_ = pattern;
  return StoreStatus::Success();
}

StoreStatus ComposeFolder::createFile(const std::string& name, int& fd, std::string& path) {
  for (int number = 1;; ++number) {
    path = path_ + "/" + (number == 1 ? name : numbered(name, number));
    // O_EXCL makes finding a free name and taking it one step; EEXIST leads on to the next number,
    // any other error ends the search.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return StoreStatus::Success();
    if (errno != EEXIST) return failure(errno, "cannot write " + path);
  }
}

StoreStatus ComposeFolder::add(const Attachment& attachment, std::string& path) {
  const bool given = attachment.dataFd >= 0;
  const std::string source = given ? std::string("an open data file") : attachment.dataPath;
  // The caller's descriptor is duplicated, so closing `from` leaves the original open for its
  // owner.
  const int from =
      given ? fcntl(attachment.dataFd, F_DUPFD_CLOEXEC, 0) : open(attachment.dataPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return failure(errno, "cannot read " + source);
  int to = -1;
  StoreStatus made = createFile(SafeAttachmentName(attachment.fileName), to, path);
  if (!made.ok()) {
    close(from);
    return made;
  }
  const bool copied = copyAll(from, to);
  // Saved at once, because the close calls below may change errno.
  const int error = errno;
  close(from);
  // close can report a write error that came late, so the copy counts only when it succeeds too.
  // An earlier copy error takes precedence.
  if (close(to) != 0 && copied) return failure(errno, "cannot write " + path);
  if (!copied) return failure(error, "cannot copy " + source + " to " + path);
  return StoreStatus::Success();
}

StoreStatus ComposeFolder::addBody(const std::string& body, std::string& path) {
  int fd = -1;
  StoreStatus made = createFile("body.txt", fd, path);
  if (!made.ok()) return made;
  const bool wrote = writeAll(fd, body.data(), body.size());
  const int error = errno;
  if (close(fd) != 0 && wrote) return failure(errno, "cannot write " + path);
  if (!wrote) return failure(error, "cannot write " + path);
  return StoreStatus::Success();
}

void ComposeFolder::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  // With the path empty, a second call does nothing.
  path_.clear();
}

}  // namespace postern::provider
