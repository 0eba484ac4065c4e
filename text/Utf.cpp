#include "text/Utf.h"

namespace postern::text {
namespace {

Decoded Decode(std::string_view text, size_t at) { return DecodeUtf8(text, at); }
Decoded Decode(std::u16string_view text, size_t at) { return DecodeUtf16(text, at); }
void Append(std::string& out, char32_t value) { AppendUtf8(out, value); }
void Append(std::u16string& out, char32_t value) { AppendUtf16(out, value); }

// Walks the text one character at a time; false from `step` stops the walk.
template <typename Text, typename Step>
bool Walk(Text text, Step step) {
  for (size_t at = 0; at < text.size();) {
    const Decoded found = Decode(text, at);
    if (!step(found)) return false;
    at += found.length;
  }
  return true;
}

// The conversion of the whole text; nothing when `replace` is false and a
// part is ill formed.
template <typename Out, typename In>
std::optional<Out> Convert(In text, bool replace) {
  Out out;
  out.reserve(text.size());
  const bool whole = Walk(text, [&](const Decoded& found) {
    if (!found.wellFormed && !replace) return false;
    Append(out, found.value);
    return true;
  });
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace

bool IsWellFormedUtf8(std::string_view text) {
  return Walk(text, [](const Decoded& found) { return found.wellFormed; });
}

bool IsWellFormedUtf16(std::u16string_view text) {
  return Walk(text, [](const Decoded& found) { return found.wellFormed; });
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) { return Convert<std::u16string>(text, false); }

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) { return Convert<std::string>(text, false); }

std::u16string Utf8ToUtf16Replacing(std::string_view text) { return *Convert<std::u16string>(text, true); }

std::string Utf16ToUtf8Replacing(std::u16string_view text) { return *Convert<std::string>(text, true); }

}  // namespace postern::text
