// Any narrow bytes: detection picks a narrow tag, conversions keep the length in
// step with the text, and UTF-16 -> UTF-8 -> UTF-16 gives the same units back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/EncodedString.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

size_t unitsBeforeZero(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // An empty input may come with a null pointer, which would mean "no text" rather than "".
  const char* text = size > 0 ? reinterpret_cast<const char*>(data) : "";
  CEncodedString s(text, static_cast<int32_t>(size));
  check(s.encoding() == CEncodedString::EncodingAnsi || s.encoding() == CEncodedString::EncodingUtf8);
  check(s.length() == size);

  CEncodedString copy(s);
  check(copy.compare(s) == 0);

  const char16_t* wide = s.asWide();
  check(unitsBeforeZero(wide) == s.length());
  std::u16string first(wide, s.length());

  const char* utf8 = s.asUtf8();
  check(std::char_traits<char>::length(utf8) == s.length());
  const char16_t* again = s.asWide();
  check(std::u16string(again, s.length()) == first);

  const char* ansi = s.asAnsi();
  check(std::char_traits<char>::length(ansi) == s.length());

  // Appending a string to itself doubles it in any form.
  CEncodedString doubled(copy);
  doubled.append(doubled);
  CEncodedString expected = CEncodedString::concat(copy, copy);
  check(doubled.compare(expected) == 0);

  if (!first.empty()) {
    check(copy.substring(0, -1).compare(copy) == 0);
    check(copy.findChar(first[0]) == 0);
  }
  return 0;
}
