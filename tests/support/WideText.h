// UTF-8 and UTF-16 text for tests, through the platform's own conversion.
#pragma once

#include <string>

#include "platform/codepage.h"

namespace postern::testing {

inline std::u16string Wide(const std::string& text) {
  std::u16string wide(text.size() + 1, u'\0');
  // Length -1 converts up to and including the terminator, so the count is one too high and text
  // after an embedded NUL is lost.
  int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(units > 0 ? static_cast<size_t>(units - 1) : 0);
  return wide;
}

inline std::string Utf8(const std::u16string& wide) {
  // A UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair takes four for two units.
  std::string text(wide.size() * 3 + 1, '\0');
  int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), static_cast<int>(text.size()), nullptr, nullptr);
  text.resize(bytes > 0 ? static_cast<size_t>(bytes - 1) : 0);
  return text;
}

}  // namespace postern::testing
