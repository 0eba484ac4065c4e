// Any bytes, read once as UTF-8 and once as UTF-16 units: the strict
// conversion gives a result exactly when the text is well formed, and then the
// way back gives the text again; the replacing conversion always gives
// well-formed text, which converts back and forth unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "text/Utf.h"

namespace {

using namespace postern::text;

void check(bool holds) {
  if (!holds) std::abort();
}

void utf8(const std::string& bytes) {
  const std::optional<std::u16string> strict = Utf8ToUtf16(bytes);
  check(strict.has_value() == IsWellFormedUtf8(bytes));
  if (strict) check(Utf16ToUtf8(*strict) == bytes);
  const std::u16string replaced = Utf8ToUtf16Replacing(bytes);
  check(IsWellFormedUtf16(replaced));
  if (strict) check(replaced == *strict);
  const std::optional<std::string> back = Utf16ToUtf8(replaced);
  check(back.has_value() && Utf8ToUtf16(*back) == replaced);
}

void utf16(const std::u16string& units) {
  const std::optional<std::string> strict = Utf16ToUtf8(units);
  check(strict.has_value() == IsWellFormedUtf16(units));
  if (strict) check(Utf8ToUtf16(*strict) == units);
  const std::string replaced = Utf16ToUtf8Replacing(units);
  check(IsWellFormedUtf8(replaced));
  if (strict) check(replaced == *strict);
  const std::optional<std::u16string> back = Utf8ToUtf16(replaced);
  check(back.has_value() && Utf16ToUtf8(*back) == replaced);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  utf8(std::string(reinterpret_cast<const char*>(data), size));
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
  utf16(units);
  return 0;
}
