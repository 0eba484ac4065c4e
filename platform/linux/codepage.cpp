// Windows-1252 / UTF-8 / UTF-16 conversion with the results the Win32 calls
// document, on the codec of text/: with flags 0 it replaces ill-formed input,
// with MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS it refuses it.
#include "platform/codepage.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/linux/wide_text.h"
#include "text/Utf.h"

namespace {

namespace utf = postern::text;

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves undefined
// map to the C1 controls of the same value, as Windows maps them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Returns the byte for a code point, or -1 when Windows-1252 cannot hold it.
int cp1252FromCodePoint(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == cp) return 0x80 + i;
  }
  return -1;
}

bool isAnsi(UINT codePage) { return codePage == CP_ACP || codePage == 1252; }

// Counts every unit and stores those that fit; a size query has no room at all.
template <typename Unit>
class Sink {
 public:
  Sink(Unit* destination, int size) : destination_(destination), size_(size) {}
  void put(Unit unit) {
    if (size_ > 0 && count_ < size_) destination_[count_] = unit;
    ++count_;
  }
  bool overflowed() const { return tooSmall_ || (size_ > 0 && count_ > size_); }
  // Reserves room for a character of `more` units, which is written whole or not at all.
  bool fits(int more) {
    if (size_ > 0 && count_ + more > size_) tooSmall_ = true;
    return !tooSmall_;
  }
  int64_t count() const { return count_; }

 private:
  Unit* destination_;
  int64_t size_;
  int64_t count_ = 0;
  bool tooSmall_ = false;
};

// Decodes UTF-8, replacing each maximal ill-formed subpart by U+FFFD. Returns
// false on the first ill-formed subpart when `strict`.
bool decodeUtf8(std::string_view text, bool strict, Sink<char16_t>& sink) {
  for (size_t at = 0; at < text.size() && !sink.overflowed();) {
    const utf::Decoded found = utf::DecodeUtf8(text, at);
    if (!found.wellFormed && strict) return false;
    char16_t units[2];
    const size_t count = utf::EncodeUtf16(found.value, units);
    for (size_t k = 0; k < count; ++k) sink.put(units[k]);
    at += found.length;
  }
  return true;
}

bool encodeUtf8(std::u16string_view text, bool strict, Sink<char>& sink) {
  for (size_t at = 0; at < text.size() && !sink.overflowed();) {
    const utf::Decoded found = utf::DecodeUtf16(text, at);
    if (!found.wellFormed && strict) return false;
    char bytes[4];
    const size_t count = utf::EncodeUtf8(found.value, bytes);
    // Windows never writes part of a character into the destination.
    if (!sink.fits(static_cast<int>(count))) break;
    for (size_t k = 0; k < count; ++k) sink.put(bytes[k]);
    at += found.length;
  }
  return true;
}

// The Windows-1252 byte of the character at text[at], or -1 for one that the
// code page cannot hold (or an unpaired surrogate); moves `at` past it.
int nextCp1252(std::u16string_view text, size_t& at) {
  const utf::Decoded found = utf::DecodeUtf16(text, at);
  at += found.length;
  return found.wellFormed ? cp1252FromCodePoint(found.value) : -1;
}

void encodeCp1252(std::u16string_view text, char defaultChar, bool& usedDefault, Sink<char>& sink) {
  for (size_t at = 0; at < text.size() && !sink.overflowed();) {
    const int byte = nextCp1252(text, at);
    if (byte < 0) {
      usedDefault = true;
      sink.put(defaultChar);
    } else {
      sink.put(static_cast<char>(byte));
    }
  }
}

int fail(DWORD code) {
  SetLastError(code);
  return 0;
}

template <typename Unit>
int finish(const Sink<Unit>& sink) {
  if (sink.overflowed()) return fail(ERROR_INSUFFICIENT_BUFFER);
  // A result that an int cannot count cannot be reported either.
  if (sink.count() > INT32_MAX) return fail(ERROR_INVALID_PARAMETER);
  return static_cast<int>(sink.count());
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR destination,
                        int destinationSize) {
  if (source == nullptr || sourceLength == 0 || sourceLength < -1 || destinationSize < 0 ||
      (destinationSize > 0 && destination == nullptr) ||
      static_cast<const void*>(source) == static_cast<const void*>(destination)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (!isAnsi(codePage) && codePage != CP_UTF8) return fail(ERROR_INVALID_PARAMETER);
  if ((flags & ~MB_ERR_INVALID_CHARS) != 0) return fail(ERROR_INVALID_FLAGS);

  size_t n = sourceLength == -1 ? std::strlen(source) + 1 : static_cast<size_t>(sourceLength);
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  Sink<char16_t> sink(destination, destinationSize);
  if (codePage == CP_UTF8) {
    if (!decodeUtf8(std::string_view(source, n), (flags & MB_ERR_INVALID_CHARS) != 0, sink)) {
      return fail(ERROR_NO_UNICODE_TRANSLATION);
    }
  } else {
    // Every Windows-1252 byte has a mapping, so MB_ERR_INVALID_CHARS never fails here.
    for (size_t i = 0; i < n && !sink.overflowed(); ++i) {
      unsigned char b = bytes[i];
      sink.put(b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : static_cast<char16_t>(b));
    }
  }
  return finish(sink);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR destination,
                        int destinationSize, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (source == nullptr || sourceLength == 0 || sourceLength < -1 || destinationSize < 0 ||
      (destinationSize > 0 && destination == nullptr) ||
      static_cast<const void*>(source) == static_cast<const void*>(destination)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (!isAnsi(codePage) && codePage != CP_UTF8) return fail(ERROR_INVALID_PARAMETER);

  size_t n = static_cast<size_t>(sourceLength);
  if (sourceLength == -1) {
    n = 0;
    while (source[n] != 0) ++n;
    ++n;
  }
  Sink<char> sink(destination, destinationSize);
  if (codePage == CP_UTF8) {
    if ((flags & ~WC_ERR_INVALID_CHARS) != 0) return fail(ERROR_INVALID_FLAGS);
    if (defaultChar != nullptr || usedDefaultChar != nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (!encodeUtf8(std::u16string_view(source, n), (flags & WC_ERR_INVALID_CHARS) != 0, sink)) {
      return fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    return finish(sink);
  }
  if (flags != 0) return fail(ERROR_INVALID_FLAGS);
  bool usedDefault = false;
  encodeCp1252(std::u16string_view(source, n), defaultChar != nullptr ? defaultChar[0] : '?', usedDefault, sink);
  if (usedDefaultChar != nullptr) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  return finish(sink);
}

namespace postern::platform {

std::string Utf16ToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const int byte = nextCp1252(text, at);
    out += byte < 0 ? '?' : static_cast<char>(byte);
  }
  return out;
}

}  // namespace postern::platform
