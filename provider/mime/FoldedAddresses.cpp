#include "provider/mime/FoldedAddresses.h"

#include <gmime/gmime.h>

#include <cstring>

namespace postern::provider {
namespace {

// The column past which GMime folds a header.
constexpr size_t kFoldColumn = 78;

bool isLinearSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool FoldedAddresses::FoldsLikeTheLoadedGMime() { return gmime_major_version == 3 && gmime_minor_version == 2; }

FoldedAddresses::FoldedAddresses(std::string_view header) : text_(" "), column_(header.size() + 2) {}

// A new line, as GMime starts one: the space that ends the line (that of
// ", ", or the one after the colon) becomes the newline.
void FoldedAddresses::wrap() {
  if (text_.back() == ' ') {
    text_.back() = '\n';
  } else {
    text_.push_back('\n');
  }
  text_.push_back('\t');
  column_ = 1;
}

// A name longer than a line, folded between its words; a quoted string is
// one word, spaces and all.
void FoldedAddresses::appendFoldedName(std::string_view name) {
  size_t word = 0;
  while (word < name.size()) {
    size_t end = word;
    if (name[word] == '"') {
      ++end;
      while (end < name.size() && name[end] != '"') {
        if (name[end] == '\\') ++end;
        if (end < name.size()) ++end;
      }
      if (end < name.size() && name[end] == '"') ++end;
    } else {
      while (end < name.size() && !isLinearSpace(name[end])) ++end;
    }
    const size_t length = end - word;
    if (column_ > 1 && column_ + length > kFoldColumn) wrap();
    text_.append(name.substr(word, length));
    column_ += length;
    size_t next = end;
    while (next < name.size() && isLinearSpace(name[next])) ++next;
    if (next < name.size() && isLinearSpace(name[end])) {
      text_.push_back(' ');
      ++column_;
    }
    word = next;
  }
}

void FoldedAddresses::add(std::string_view name, std::string_view address) {
  if (count_++ > 0) {
    text_.append(", ");
    column_ += 2;
  }
  if (name.empty()) {
    if (column_ + address.size() > kFoldColumn) wrap();
    text_.append(address);
    column_ += address.size();
    return;
  }
  // The name as GMime writes a mailbox's: its phrase encoder with the
  // message's default options and the charset the writer gives names.
  gchar* encoded = g_mime_utils_header_encode_phrase(nullptr, std::string(name).c_str(), "utf-8");
  const std::string_view phrase(encoded, std::strlen(encoded));
  if (column_ + phrase.size() > kFoldColumn && phrase.size() > kFoldColumn) {
    appendFoldedName(phrase);
  } else {
    // A name that fits a line is never cut: it starts a line of its own if it must.
    if (column_ + phrase.size() > kFoldColumn && column_ > 1) wrap();
    text_.append(phrase);
    column_ += phrase.size();
  }
  g_free(encoded);
  // The address in angle brackets goes on the next line when it would reach
  // the fold (GMime's test is ">=" here, with no space to turn into the newline).
  if (column_ + address.size() + 3 >= kFoldColumn) {
    text_.append("\n\t<");
    column_ = 2;
  } else {
    text_.append(" <");
    column_ += 2;
  }
  text_.append(address);
  text_.push_back('>');
  column_ += address.size() + 1;
}

std::string FoldedAddresses::take() {
  text_.push_back('\n');
  return std::move(text_);
}

}  // namespace postern::provider
