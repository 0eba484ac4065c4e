/*
 * Folds case for comparisons and finds or blanks control characters. FoldCase decodes one
 * character at a time and asks a UTF-8 locale, looked up once and shared by later calls, for the
 * lower-case form; the two control functions work on bytes and need no locale.
 */
#include "provider/base/Utf8Text.h"

#include <locale>
#include <memory>

#include "text/Utf.h"

namespace postern::provider {
namespace {

// The wide-character classification of the UTF-8 locale, independent of the
// process's own locale (a library must not change that); null without one.
const std::ctype<wchar_t>* UnicodeCase() {
  // The names are tried in turn, since the constructor throws for a locale the system lacks. The
  // static keeps the locale alive, as the facet handed out belongs to it.
  static const std::unique_ptr<std::locale> locale = []() -> std::unique_ptr<std::locale> {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      try {
        return std::make_unique<std::locale>(name);
      } catch (const std::exception&) {
      }
    }
    return nullptr;
  }();
  return locale ? &std::use_facet<std::ctype<wchar_t>>(*locale) : nullptr;
}

}  // namespace

std::string FoldCase(std::string_view text) {
  const std::ctype<wchar_t>* unicode = UnicodeCase();
  std::string folded;
  folded.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const postern::text::Decoded found = postern::text::DecodeUtf8(text, at);
    char32_t code = found.value;
    if (!found.wellFormed) {
      folded.append(text, at, found.length);  // not UTF-8: compared byte for byte
    } else {
      if (code < 0x80) {
        if (code >= 'A' && code <= 'Z') code += 'a' - 'A';
      } else if (unicode != nullptr) {
        code = static_cast<char32_t>(unicode->tolower(static_cast<wchar_t>(code)));
      }
      postern::text::AppendUtf8(folded, code);
    }
    at += found.length;
  }
  return folded;
}

std::string WithoutControls(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return clean;
}

bool HasControlCharacter(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0085 is C2 85 and counts as a control; U+00A9 is C2 A9 and does not.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace postern::provider
