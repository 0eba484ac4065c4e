#include "provider/contacts/SharedContacts.h"

#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <vector>

namespace postern::provider {
namespace {

// What a file's text was when the book was read: its name, size and hash,
// enough to tell that a file changed without keeping its text.
struct FileStamp {
  std::string file;
  size_t size = 0;
  size_t hash = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& file, std::string_view text) {
  return {file, text.size(), std::hash<std::string_view>()(text)};
}

// A book with what it was read from; the book handed out points into it.
struct ReadBook {
  std::string path;
  std::vector<FileStamp> stamps;
  std::string warnings;  // what the load said
  ContactBook book;
};

struct Shared {
  std::mutex mutex;
  std::weak_ptr<const ReadBook> last;
};

Shared& shared() {
  static Shared instance;
  return instance;
}

// Whether the files of `path` are as `read` read them, each file read once
// more; their faults of reading on `warnings`.
bool Unchanged(const ReadBook& read, const std::string& path, std::ostream& warnings) {
  const std::vector<std::string> files = ContactBook::FilesOf(path, warnings);
  size_t next = 0;
  for (const std::string& file : files) {
    std::optional<std::string> text = ContactBook::ReadText(file, warnings);
    if (!text) continue;  // passed over when the book is read too
    if (next >= read.stamps.size() || !(StampOf(file, *text) == read.stamps[next])) return false;
    ++next;
  }
  return next == read.stamps.size();
}

}  // namespace

std::shared_ptr<const ContactBook> SharedContacts(const std::string& path, std::ostream& warnings) {
  std::shared_ptr<const ReadBook> last;
  {
    std::lock_guard<std::mutex> lock(shared().mutex);
    last = shared().last.lock();
  }
  if (last != nullptr && last->path == path) {
    // Files unchanged fail to read as they did: what reading them says now is what the load said.
    std::ostringstream ignored;
    if (Unchanged(*last, path, ignored)) {
      warnings << last->warnings;
      return std::shared_ptr<const ContactBook>(last, &last->book);
    }
  }
  auto read = std::make_shared<ReadBook>();
  read->path = path;
  std::ostringstream loadWarnings;
  read->book = ContactBook::LoadFiles(
      ContactBook::FilesOf(path, loadWarnings), loadWarnings,
      [&](const std::string& file, std::string_view text) { read->stamps.push_back(StampOf(file, text)); });
  read->warnings = loadWarnings.str();
  warnings << read->warnings;
  std::shared_ptr<const ReadBook> done = std::move(read);
  {
    std::lock_guard<std::mutex> lock(shared().mutex);
    shared().last = done;
  }
  return std::shared_ptr<const ContactBook>(done, &done->book);
}

}  // namespace postern::provider
