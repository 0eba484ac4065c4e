// Pairs of texts in any of the forms: the input's first byte chooses how each
// of two texts is made (narrow bytes with the encoding detected, the same then
// held as UTF-16, or raw UTF-16 units), its second where the rest is cut in
// two. For one text: detection picks a narrow tag, conversions keep the length
// in step, UTF-16 -> UTF-8 -> UTF-16 gives the same units back for narrow
// text. For the pair: joining gives the UTF-16 of both in order whatever their
// forms, comparing is antisymmetric, finding agrees with a plain search, and
// a text cut anywhere joins back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/EncodedString.h"
#include "foundation/Exceptions.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

size_t unitsBeforeZero(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

int sign(int value) { return (value > 0) - (value < 0); }

CEncodedString Make(int form, std::string_view bytes) {
  std::string narrow;
  for (char c : bytes) {
    if (c != 0) narrow += c;
  }
  if (form == 2) {
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const char16_t unit = static_cast<char16_t>(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
      if (unit != 0) units += unit;
    }
    return CEncodedString::fromWide(units.c_str(), static_cast<int32_t>(units.size()));
  }
  CEncodedString text(narrow.c_str(), static_cast<int32_t>(narrow.size()));
  if (form == 1) text.asWide();
  return text;
}

// One narrow text of the bytes as they are (zeros included).
void CheckOne(const uint8_t* data, size_t size) {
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
}

std::u16string WideOf(const CEncodedString& text) {
  CEncodedString copy(text);
  const char16_t* wide = copy.asWide();
  return std::u16string(wide, unitsBeforeZero(wide));
}

void CheckPair(const CEncodedString& a, const CEncodedString& b) {
  const std::u16string wa = WideOf(a);
  const std::u16string wb = WideOf(b);
  check(WideOf(CEncodedString::concat(a, b)) == wa + wb);
  CEncodedString appended(a);
  appended.append(b);
  check(WideOf(appended) == wa + wb);

  if (a.encoding() == b.encoding()) {
    check(sign(a.compare(b)) == -sign(b.compare(a)));
    // Not the converse: text detected as UTF-8 may hold bytes that all decode to U+FFFD.
    if (a.compare(b) == 0) check(wa == wb);
  }
  if (a.encoding() == CEncodedString::EncodingUtf16 && b.encoding() == CEncodedString::EncodingUtf16 && !wb.empty()) {
    CEncodedString haystack(a);
    const size_t found = wa.find(wb);
    check(haystack.find(b) == (found == std::u16string::npos ? CEncodedString::npos : static_cast<uint32_t>(found)));
  }
  // Cut anywhere in its own form, a text joins back to itself.
  const uint32_t cut = a.length() == 0 ? 0 : static_cast<uint32_t>(b.length() % (a.length() + 1));
  const CEncodedString head = a.substring(0, static_cast<int32_t>(cut));
  const CEncodedString tail = a.substring(cut);
  check(head.length() + tail.length() == a.length());
  if (head.encoding() == a.encoding() && tail.encoding() == a.encoding()) {
    check(CEncodedString::concat(head, tail).compare(a) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  CheckOne(data, size);
  if (size < 2) return 0;
  const int formA = data[0] % 3;
  const int formB = (data[0] / 3) % 3;
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t cut = rest.size() * data[1] / 255;
  try {
    CheckPair(Make(formA, rest.substr(0, cut)), Make(formB, rest.substr(cut)));
  } catch (const QXException&) {
    std::abort();  // no operation here has a reason to refuse
  }
  return 0;
}
