// Windows-1252 / UTF-8 / UTF-16 conversion with the results the Win32 calls document.
#include "platform/codepage.h"

#include <cstdint>
#include <cstring>

#include "platform/error.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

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

void putUtf16(Sink<char16_t>& sink, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    sink.put(static_cast<char16_t>(0xD800 + (cp >> 10)));
    sink.put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    sink.put(static_cast<char16_t>(cp));
  }
}

// Decodes UTF-8, replacing each maximal ill-formed subpart (the longest prefix
// of a well-formed sequence, or one byte) by U+FFFD. Returns false on the first
// ill-formed subpart when `strict`.
bool decodeUtf8(const unsigned char* s, size_t n, bool strict, Sink<char16_t>& sink) {
  size_t i = 0;
  while (i < n && !sink.overflowed()) {
    unsigned char b = s[i];
    if (b < 0x80) {
      sink.put(b);
      ++i;
      continue;
    }
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;  // no overlong forms
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;  // no overlong forms
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    }
    size_t j = i + 1;
    int got = 0;
    if (need > 0) {
      while (got < need && j < n && s[j] >= lo && s[j] <= hi) {
        cp = (cp << 6) | (s[j] & 0x3F);
        lo = 0x80;
        hi = 0xBF;
        ++got;
        ++j;
      }
    }
    if (need > 0 && got == need) {
      putUtf16(sink, cp);
    } else {
      if (strict) return false;
      sink.put(static_cast<char16_t>(kReplacement));
    }
    i = j;
  }
  return true;
}

// Reads one code point from UTF-16; an unpaired surrogate gives `ok` false.
char32_t nextCodePoint(const char16_t* s, size_t n, size_t& i, bool& ok) {
  char16_t u = s[i++];
  ok = true;
  if (u >= 0xD800 && u <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    char16_t low = s[i++];
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
  }
  if (u >= 0xD800 && u <= 0xDFFF) ok = false;
  return u;
}

bool encodeUtf8(const char16_t* s, size_t n, bool strict, Sink<char>& sink) {
  size_t i = 0;
  while (i < n && !sink.overflowed()) {
    bool ok = true;
    char32_t cp = nextCodePoint(s, n, i, ok);
    if (!ok) {
      if (strict) return false;
      cp = kReplacement;
    }
    int units = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    // Windows never writes part of a character into the destination.
    if (!sink.fits(units)) break;
    if (units == 1) {
      sink.put(static_cast<char>(cp));
    } else if (units == 2) {
      sink.put(static_cast<char>(0xC0 | (cp >> 6)));
      sink.put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (units == 3) {
      sink.put(static_cast<char>(0xE0 | (cp >> 12)));
      sink.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      sink.put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      sink.put(static_cast<char>(0xF0 | (cp >> 18)));
      sink.put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      sink.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      sink.put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

void encodeCp1252(const char16_t* s, size_t n, char defaultChar, bool& usedDefault, Sink<char>& sink) {
  size_t i = 0;
  while (i < n && !sink.overflowed()) {
    bool ok = true;
    char32_t cp = nextCodePoint(s, n, i, ok);
    int byte = ok ? cp1252FromCodePoint(cp) : -1;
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
    if (!decodeUtf8(bytes, n, (flags & MB_ERR_INVALID_CHARS) != 0, sink)) {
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
    if (!encodeUtf8(source, n, (flags & WC_ERR_INVALID_CHARS) != 0, sink)) {
      return fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    return finish(sink);
  }
  if (flags != 0) return fail(ERROR_INVALID_FLAGS);
  bool usedDefault = false;
  encodeCp1252(source, n, defaultChar != nullptr ? defaultChar[0] : '?', usedDefault, sink);
  if (usedDefaultChar != nullptr) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  return finish(sink);
}
