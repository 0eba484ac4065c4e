#include "provider/mime/AttachmentType.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace postern::provider {
namespace {

constexpr const char* kUnknownType = "application/octet-stream";

// What the shared MIME database's magic rules look at: they reach a few KiB
// into a file at most, so the head of a large file tells as much as the whole.
constexpr size_t kSniffLength = 16 * 1024;

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

ssize_t readAt(int fd, char* buffer, size_t length, off_t offset) {
  ssize_t got;
  do {
    got = pread(fd, buffer, length, offset);
  } while (got < 0 && errno == EINTR);
  return got;
}

// A content type, or null when the database knows nothing: GIO answers
// octet-stream for an unknown name and x-zerosize for no bytes, neither of
// which says what the file is.
GText guess(const char* fileName, const std::vector<char>& head) {
  gboolean uncertain = FALSE;
  const auto* data = reinterpret_cast<const guchar*>(head.data());
  GText type(g_content_type_guess(fileName, fileName != nullptr ? nullptr : data, fileName != nullptr ? 0 : head.size(),
                                  &uncertain));
  if (!type) return nullptr;
  if (fileName != nullptr && uncertain) return nullptr;
  if (g_content_type_is_unknown(type.get()) || g_content_type_equals(type.get(), "application/x-zerosize")) {
    return nullptr;
  }
  return type;
}

// Valid UTF-8 from start to end, read a block at a time: a sequence cut by a
// block's end is carried into the next one; one cut by the file's end, a NUL
// or a read error makes the text not UTF-8.
bool isUtf8File(int fd) {
  std::vector<char> block(64 * 1024);
  size_t carried = 0;
  off_t offset = 0;
  for (;;) {
    const ssize_t got = readAt(fd, block.data() + carried, block.size() - carried, offset);
    if (got < 0) return false;
    if (got == 0) return carried == 0;
    offset += got;
    const size_t length = carried + static_cast<size_t>(got);
    const gchar* end = nullptr;
    if (g_utf8_validate(block.data(), static_cast<gssize>(length), &end)) {
      carried = 0;
      continue;
    }
    const size_t rest = static_cast<size_t>(block.data() + length - end);
    // Incomplete, not wrong: (gunichar)-2 is GLib's answer for a sequence that
    // the bytes given end inside.
    if (rest >= 4 || g_utf8_get_char_validated(end, static_cast<gssize>(rest)) != static_cast<gunichar>(-2)) {
      return false;
    }
    std::copy(end, end + rest, block.data());
    carried = rest;
  }
}

}  // namespace

AttachmentType ChooseAttachmentType(const std::string& fileName, int fd) {
  std::vector<char> head(kSniffLength);
  const ssize_t got = readAt(fd, head.data(), head.size(), 0);
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);

  GText byName = fileName.empty() ? nullptr : guess(fileName.c_str(), head);
  GText byData = got >= 0 ? guess(nullptr, head) : nullptr;
  const gchar* chosen = byData ? byData.get() : byName.get();
  if (byName && byData && g_content_type_is_a(byName.get(), byData.get())) chosen = byName.get();

  AttachmentType type;
  GText mime(chosen != nullptr ? g_content_type_get_mime_type(chosen) : nullptr);
  type.mimeType = mime ? mime.get() : kUnknownType;
  // Every attachment goes out in base64, which a message or multipart body may
  // not have: readers would take the base64 text for the inner message itself.
  if (type.mimeType.rfind("message/", 0) == 0 || type.mimeType.rfind("multipart/", 0) == 0)
    type.mimeType = kUnknownType;
  if (type.mimeType.rfind("text/", 0) == 0 && got >= 0 && isUtf8File(fd)) type.charset = "utf-8";
  return type;
}

}  // namespace postern::provider
