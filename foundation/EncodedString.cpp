/*
 * Holds a text in one encoding at a time, ANSI, UTF-8 or UTF-16, and converts it in place when
 * another is asked for. The as... accessors replace both buffer and tag, so a pointer handed out
 * earlier dies with the next conversion, growth or assignment. length_ counts units of the current
 * encoding without the terminator and therefore changes with a conversion: an e with acute accent
 * is 2 in UTF-8 and 1 in UTF-16. Operations on two strings first bring them to a common encoding,
 * working on a copy of the const one.
 */
#include "foundation/EncodedString.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "foundation/Exceptions.h"
#include "platform/codepage.h"
#include "platform/crt.h"
#include "platform/extensions.h"

namespace {

// The accessors return these when no buffer is held, so that callers get an empty text and not
// null.
const char kEmptyNarrow[1] = {0};
const char16_t kEmptyWide[1] = {0};

// Sizes are 32-bit; a text that would need more cannot be held at all.
uint32_t checkedUnits(uint64_t units) {
  // Callers add the terminator in 64 bits before asking, so a length of 0xFFFFFFFF arrives as
  // 0x100000000 and throws; in 32 bits it would wrap to a size of 0.
  if (units > 0xFFFFFFFFu) throw std::bad_alloc();
  return static_cast<uint32_t>(units);
}

// Every bounded copy runs under the silent handler, so that a refused copy comes
// back as an error code instead of ending the process. The handler stays installed.
bool boundedCopy(void* destination, size_t destinationSize, const void* source, size_t count) {
  _set_invalid_parameter_handler(SilentInvalidParameterHandler);
  return memcpy_s(destination, destinationSize, source, count) == 0;
}

// Structural UTF-8 test over `length` bytes: lead bytes and continuation bytes
// only; overlong forms, surrogates and values beyond U+10FFFF are not looked at.
// `multiByte` tells whether any sequence longer than one byte occurred. Given
// `zero`, the text ends at its first zero byte, whose address goes there.
bool isStructurallyUtf8(const char* text, size_t length, bool& multiByte, const char** zero = nullptr) {
  multiByte = false;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const auto* end = p + length;
  while (p != end) {
    // Seven-bit bytes, the most of nearly every text, are passed 32 at a time;
    // when the text ends at a zero, a block holding one is looked at bytewise.
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    constexpr uint64_t kLowBits = 0x0101010101010101u;
    while (end - p >= 32) {
      uint64_t words[4];
      std::memcpy(words, p, sizeof words);
      // Nonzero when any of the 32 bytes is 0x80 or above.
      uint64_t stop = (words[0] | words[1] | words[2] | words[3]) & kHighBits;
      if (zero != nullptr) {
        // Leaves a high bit set when the word holds a zero byte. For a byte 0x00, 0x00 - 0x01
        // gives 0xFF, and 0xFF & 0xFF & 0x80 is 0x80; for 0x41 it is 0x40 & 0xBE & 0x80, which is
        // 0.
        for (const uint64_t word : words) stop |= (word - kLowBits) & ~word & kHighBits;
      }
      // The block is not skipped. The code below takes one character from it, and the outer loop
      // then tries 32 bytes again from there.
      if (stop != 0) break;
      p += sizeof words;
    }
    // The blocks may have used up the text exactly; reading a lead byte now would go past the end.
    if (p == end) break;
    unsigned char lead = *p++;
    if (lead == 0 && zero != nullptr) {
      *zero = reinterpret_cast<const char*>(p - 1);
      return true;
    }
    if (lead < 0x80) continue;
    // Refuses a continuation byte in the lead position (0x80 to 0xBF) as well as 0xFE and 0xFF,
    // which start no sequence.
    if ((lead & 0xC0) != 0xC0 || lead >= 0xFE) return false;
    int continuation = 0;
    // Counts the set bits after the top two, which is one less than the continuation bytes due;
    // the loop below makes up for it with <=. 0xC3 counts 0 and reads one byte, 0xE2 counts 1 and
    // reads two.
    for (unsigned char bit = 0x20; (lead & bit) != 0; bit >>= 1) ++continuation;
    for (int i = 0; i <= continuation; ++i) {
      // A sequence cut off by the end of the text fails as well.
      if (p == end || (*p++ & 0xC0) != 0x80) return false;
    }
    multiByte = true;
  }
  return true;
}

// The same over the bytes up to the first zero byte.
bool isStructurallyUtf8(const char* text, bool& multiByte) {
  return isStructurallyUtf8(text, std::strlen(text), multiByte);
}

}  // namespace

// Doing nothing is the point: when the handler returns, the runtime function goes on to report its
// error code to the caller.
void SilentInvalidParameterHandler(const char16_t*, const char16_t*, const char16_t*, unsigned int, uintptr_t) {}

CEncodedString::CEncodedString() = default;

// A negative length means the text ends at its terminator. Null text gives an empty string without
// a tag.
CEncodedString::CEncodedString(const char* text, int32_t length) {
  if (text == nullptr) return;
  uint32_t n = length < 0 ? checkedUnits(std::strlen(text)) : static_cast<uint32_t>(length);
  if (!setNarrow(text, n)) return;
  bool multiByte = false;
  // Seven-bit text is tagged ANSI, since it reads the same either way. The bytes C3 A9 become
  // UTF-8; a lone E9 lacks its continuation bytes and is ANSI. Only the bytes before the first
  // zero are judged, even when a longer length was given.
  encoding_ = isStructurallyUtf8(narrowText_, multiByte) && multiByte ? EncodingUtf8 : EncodingAnsi;
}

CEncodedString::CEncodedString(const CEncodedString& other) { assign(other); }

CEncodedString& CEncodedString::operator=(const CEncodedString& other) {
  assign(other);
  return *this;
}

// The source is left empty and untagged with null buffers, so its destructor has nothing to free.
CEncodedString::CEncodedString(CEncodedString&& other) noexcept
    : encoding_(std::exchange(other.encoding_, EncodingNone)),
      length_(std::exchange(other.length_, 0)),
      narrowText_(std::exchange(other.narrowText_, nullptr)),
      narrowCapacity_(std::exchange(other.narrowCapacity_, 0)),
      narrowOffset_(std::exchange(other.narrowOffset_, 0)),
      wideText_(std::exchange(other.wideText_, nullptr)),
      wideCapacity_(std::exchange(other.wideCapacity_, 0)) {}

CEncodedString& CEncodedString::operator=(CEncodedString&& other) noexcept {
  // Must come before clear(), which would throw away the very text to be moved.
  if (&other == this) return *this;
  clear();
  encoding_ = std::exchange(other.encoding_, EncodingNone);
  length_ = std::exchange(other.length_, 0);
  narrowText_ = std::exchange(other.narrowText_, nullptr);
  narrowCapacity_ = std::exchange(other.narrowCapacity_, 0);
  narrowOffset_ = std::exchange(other.narrowOffset_, 0);
  wideText_ = std::exchange(other.wideText_, nullptr);
  wideCapacity_ = std::exchange(other.wideCapacity_, 0);
  return *this;
}

CEncodedString CEncodedString::adoptText(std::unique_ptr<char[]> text, uint32_t size) {
  return adoptNarrow(std::move(text), size, false);
}

CEncodedString CEncodedString::adoptAsUtf8(std::unique_ptr<char[]> text, uint32_t size) {
  return adoptNarrow(std::move(text), size, true);
}

// Takes over the block without copying. `size` is the size of the block, and a zero must lie
// within it; the length runs to the first one. When none is found, the block is still owned by
// `text` and is freed as the exception leaves.
CEncodedString CEncodedString::adoptNarrow(std::unique_ptr<char[]> text, uint32_t size, bool asUtf8) {
  CEncodedString result;
  const void* zero = std::memchr(text.get(), 0, size);
  if (zero == nullptr) throw QXException("text without terminator");
  result.length_ = static_cast<uint32_t>(static_cast<const char*>(zero) - text.get());
  result.narrowText_ = text.release();
  result.narrowCapacity_ = size;
  bool multiByte = false;
  const bool structural = isStructurallyUtf8(result.narrowText_, result.length_, multiByte);
  // With asUtf8 set, seven-bit text gets the UTF-8 tag as well, which spares the call below a
  // second pass over the bytes.
  result.encoding_ = structural && (multiByte || asUtf8) ? EncodingUtf8 : EncodingAnsi;
  // What asUtf8 would find again: bytes that read as UTF-8 are relabelled,
  // others converted.
  if (asUtf8) result.asUtf8();
  return result;
}

// Nothing is checked here. The caller vouches that the bytes read as UTF-8, that text[length] is
// zero and that the block has `size` bytes, more than `length`; later copies take length + 1 bytes
// on the strength of this.
CEncodedString CEncodedString::adoptUtf8Form(std::unique_ptr<char[]> text, uint32_t length, uint32_t size) {
  CEncodedString result;
  result.length_ = length;
  result.narrowText_ = text.release();
  result.narrowCapacity_ = size;
  result.encoding_ = EncodingUtf8;
  return result;
}

CEncodedString CEncodedString::adoptUtf8Slice(std::unique_ptr<char[]> block, uint32_t offset, uint32_t length,
                                              uint32_t size) {
  CEncodedString result = adoptUtf8Form(std::move(block), length, size);
  // The text pointer now lies inside the block, and the offset is kept so that releaseNarrow can
  // find its start. With a block of 100, offset 40 and length 10, the capacity is 60 and byte 50
  // of the block must be the zero.
  result.narrowText_ += offset;
  result.narrowCapacity_ = size - offset;
  result.narrowOffset_ = offset;
  return result;
}

// Looks at no more than `limit` bytes, so the text needs no terminator; without a zero the length
// is `limit`. On false, `length` is left untouched.
bool CEncodedString::isUtf8FormBeforeZero(const char* text, uint32_t limit, uint32_t& length) {
  bool multiByte = false;
  const char* zero = nullptr;
  if (!isStructurallyUtf8(text, limit, multiByte, &zero)) return false;
  length = zero != nullptr ? static_cast<uint32_t>(zero - text) : limit;
  return true;
}

// A zero byte counts as an ordinary seven-bit character here and does not end the text.
bool CEncodedString::isUtf8Form(const char* text, uint32_t length) {
  bool multiByte = false;
  return isStructurallyUtf8(text, length, multiByte);
}

CEncodedString::~CEncodedString() {
  releaseNarrow();
  releaseWide();
}

CEncodedString CEncodedString::fromWide(const char16_t* text, int32_t length) {
  CEncodedString result;
  if (text == nullptr) return result;
  uint32_t n = length < 0 ? checkedUnits(wcslen16(text)) : static_cast<uint32_t>(length);
  uint32_t size = checkedUnits(uint64_t{n} + 1);
  // The buffer starts out zeroed and has one unit more than the text, so the terminator is in
  // place without being written. The copy sizes below are in bytes, hence the factors of 2.
  result.wideText_ = new char16_t[size]();
  result.wideCapacity_ = size;
  if (!boundedCopy(result.wideText_, size_t{size} * 2, text, size_t{n} * 2)) {
    result.releaseWide();
    return result;
  }
  result.length_ = n;
  result.encoding_ = EncodingUtf16;
  return result;
}

// Expects that no narrow buffer is held, because the pointer is overwritten without a release. On
// false the string has no buffer, and length and tag are unchanged.
bool CEncodedString::setNarrow(const char* text, uint32_t length) {
  uint32_t size = checkedUnits(uint64_t{length} + 1);
  narrowText_ = new char[size]();
  narrowCapacity_ = size;
  if (!boundedCopy(narrowText_, size, text, length)) {
    releaseNarrow();
    return false;
  }
  length_ = length;
  return true;
}

void CEncodedString::assign(const CEncodedString& other) {
  if (&other == this) return;
  // The old content goes first, so a refused copy leaves the string empty and untagged. The new
  // buffer fits the text and its terminator only; spare capacity, or the rest of a slice's block,
  // is not taken along.
  clear();
  if (other.encoding_ == EncodingUtf16 && other.wideText_ != nullptr) {
    uint32_t size = checkedUnits(uint64_t{other.length_} + 1);
    wideText_ = new char16_t[size]();
    wideCapacity_ = size;
    if (!boundedCopy(wideText_, size_t{size} * 2, other.wideText_, size_t{size} * 2)) {
      releaseWide();
      return;
    }
  } else if ((other.encoding_ == EncodingAnsi || other.encoding_ == EncodingUtf8) && other.narrowText_ != nullptr) {
    uint32_t size = checkedUnits(uint64_t{other.length_} + 1);
    narrowText_ = new char[size]();
    narrowCapacity_ = size;
    if (!boundedCopy(narrowText_, size, other.narrowText_, size)) {
      releaseNarrow();
      return;
    }
  }
  length_ = other.length_;
  encoding_ = other.encoding_;
}

void CEncodedString::clear() {
  releaseNarrow();
  releaseWide();
  length_ = 0;
  encoding_ = EncodingNone;
}

void CEncodedString::releaseNarrow() {
  // For a slice the allocation begins narrowOffset_ bytes before the text, and delete[] must get
  // that address.
  if (narrowText_ != nullptr) delete[](narrowText_ - narrowOffset_);
  narrowText_ = nullptr;
  narrowCapacity_ = 0;
  narrowOffset_ = 0;
}

void CEncodedString::releaseWide() {
  delete[] wideText_;
  wideText_ = nullptr;
  wideCapacity_ = 0;
}

// Growth at least doubles, so that building text unit by unit stays amortised linear.
void CEncodedString::growNarrow(uint32_t units) {
  // `units` is a capacity and so includes the terminator.
  if (units <= narrowCapacity_) return;
  // A capacity of 10 grows to 20 when 11 are asked for, and to 50 when 50 are. The doubling is
  // done in 64 bits and capped, so it cannot wrap.
  uint32_t size =
      static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(units, uint64_t{narrowCapacity_} * 2), 0xFFFFFFFFu));
  char* grown = new char[size]();
  if (narrowText_ != nullptr) std::memcpy(grown, narrowText_, narrowCapacity_);
  // The old buffer may be a slice, so it has to go through releaseNarrow, which also resets
  // pointer, capacity and offset; the new values can be set only afterwards.
  releaseNarrow();
  narrowText_ = grown;
  narrowCapacity_ = size;
}

void CEncodedString::growWide(uint32_t units) {
  if (units <= wideCapacity_) return;
  uint32_t size =
      static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(units, uint64_t{wideCapacity_} * 2), 0xFFFFFFFFu));
  char16_t* grown = new char16_t[size]();
  if (wideText_ != nullptr) std::memcpy(grown, wideText_, size_t{wideCapacity_} * 2);
  delete[] wideText_;
  wideText_ = grown;
  wideCapacity_ = size;
}

// The conversions below cannot fail for texts that fit an int; should one fail
// all the same, the string is left empty (no buffers, length 0), so that its
// length always matches the text the accessor hands out.
bool CEncodedString::narrowToWide(unsigned codePage) {
  // With -1 as length the conversion runs to the first zero byte, and the count it returns
  // includes the terminator. A null destination only asks for that count.
  int units = MultiByteToWideChar(codePage, 0, narrowText_, -1, nullptr, 0);
  if (units > 0) {
    growWide(codePage == CP_UTF8 ? static_cast<uint32_t>(units) + 1 : static_cast<uint32_t>(units));
    int written = MultiByteToWideChar(codePage, 0, narrowText_, -1, wideText_, static_cast<int>(wideCapacity_));
    if (written > 0) {
      // Two units written for a one-character text mean a length of 1.
      length_ = static_cast<uint32_t>(written) - 1;
      wideText_[length_] = 0;
      // Only now is the source no longer needed; both calls above read from it.
      releaseNarrow();
      return true;
    }
  }
  releaseNarrow();
  releaseWide();
  length_ = 0;
  return false;
}

bool CEncodedString::wideToNarrow(unsigned codePage) {
  int bytes = WideCharToMultiByte(codePage, 0, wideText_, -1, nullptr, 0, nullptr, nullptr);
  if (bytes > 0) {
    // Converted into a buffer of its own, so that a failure can free it without touching the
    // members first.
    char* converted = new char[static_cast<uint32_t>(bytes)]();
    int written = WideCharToMultiByte(codePage, 0, wideText_, -1, converted, bytes, nullptr, nullptr);
    if (written > 0) {
      releaseNarrow();
      narrowText_ = converted;
      narrowCapacity_ = static_cast<uint32_t>(bytes);
      length_ = static_cast<uint32_t>(written) - 1;
      releaseWide();
      return true;
    }
    delete[] converted;
  }
  releaseNarrow();
  releaseWide();
  length_ = 0;
  return false;
}

bool CEncodedString::narrowToNarrow(unsigned fromCodePage, unsigned toCodePage) {
  // There is no direct way between two code pages, so the text passes through a temporary UTF-16
  // string, whose narrow buffer is then taken over.
  CEncodedString wide;
  int units = MultiByteToWideChar(fromCodePage, 0, narrowText_, -1, nullptr, 0);
  if (units > 0) {
    wide.wideText_ = new char16_t[static_cast<uint32_t>(units)]();
    wide.wideCapacity_ = static_cast<uint32_t>(units);
    if (MultiByteToWideChar(fromCodePage, 0, narrowText_, -1, wide.wideText_, units) > 0) {
      if (wide.wideToNarrow(toCodePage)) {
        releaseNarrow();
        releaseWide();
        narrowText_ = wide.narrowText_;
        narrowCapacity_ = wide.narrowCapacity_;
        length_ = wide.length_;
        // Otherwise the temporary's destructor would free the buffer that now belongs to this
        // string.
        wide.narrowText_ = nullptr;
        wide.narrowCapacity_ = 0;
        return true;
      }
    }
  }
  releaseNarrow();
  releaseWide();
  length_ = 0;
  return false;
}

const char* CEncodedString::asAnsi() {
  if (encoding_ == EncodingUtf8 && narrowText_ != nullptr) {
    narrowToNarrow(CP_UTF8, CP_ACP);
  } else if (encoding_ == EncodingUtf16 && wideText_ != nullptr) {
    wideToNarrow(CP_ACP);
  }
  // Set even when nothing was converted, so an empty or untagged string also counts as ANSI from
  // here on.
  encoding_ = EncodingAnsi;
  return narrowText_ != nullptr ? narrowText_ : kEmptyNarrow;
}

const char* CEncodedString::asUtf8() {
  if (encoding_ == EncodingUtf16 && wideText_ != nullptr) {
    wideToNarrow(CP_UTF8);
  } else if (encoding_ == EncodingAnsi && narrowText_ != nullptr) {
    // ANSI bytes that already read as UTF-8 are relabelled, not converted.
    bool multiByte = false;
    if (!isStructurallyUtf8(narrowText_, multiByte)) narrowToNarrow(CP_ACP, CP_UTF8);
  }
  encoding_ = EncodingUtf8;
  return narrowText_ != nullptr ? narrowText_ : kEmptyNarrow;
}

// Never converts, which lets it be const. Null means that the text is not held as UTF-8 and the
// caller has to go through asUtf8, on a copy if need be; an empty narrow string gives an empty
// text instead.
const char* CEncodedString::heldUtf8() const {
  if (encoding_ == EncodingUtf16) return nullptr;
  if (narrowText_ == nullptr) return kEmptyNarrow;
  bool multiByte = false;
  if (encoding_ == EncodingAnsi && !isStructurallyUtf8(narrowText_, multiByte)) return nullptr;
  return narrowText_;
}

const char16_t* CEncodedString::asWide() {
  if ((encoding_ == EncodingAnsi || encoding_ == EncodingUtf8) && narrowText_ != nullptr) {
    // The code page is chosen from the old tag, so the tag must not change until after the
    // conversion.
    narrowToWide(encoding_ == EncodingAnsi ? CP_ACP : CP_UTF8);
  }
  encoding_ = EncodingUtf16;
  return wideText_ != nullptr ? wideText_ : kEmptyWide;
}

// Both strings are non-empty and carry the same tag. A refused copy leaves the
// content and length as they were (the terminator at `length_` stays zero).
bool CEncodedString::appendSameEncoding(const CEncodedString& other) {
  // Room for both texts and one terminator: 5 and 3 units need 9. The copy below brings the other
  // text's terminator along, hence its length + 1.
  uint32_t needed = checkedUnits(uint64_t{length_} + other.length_ + 1);
  if (encoding_ == EncodingUtf16) {
    growWide(needed);
    if (!boundedCopy(wideText_ + length_, size_t{wideCapacity_ - length_} * 2, other.wideText_,
                     (size_t{other.length_} + 1) * 2)) {
      return false;
    }
  } else {
    growNarrow(needed);
    if (!boundedCopy(narrowText_ + length_, narrowCapacity_ - length_, other.narrowText_, size_t{other.length_} + 1)) {
      return false;
    }
  }
  length_ += other.length_;
  return true;
}

CEncodedString& CEncodedString::append(const CEncodedString& other) {
  if (&other == this) {
    // Growing would free the text being copied.
    CEncodedString copy(other);
    return append(copy);
  }
  if (other.length_ == 0) return *this;
  // An empty string takes over the other's tag along with its text; its own encoding does not bind
  // it.
  if (length_ == 0) {
    assign(other);
    return *this;
  }
  if (encoding_ == other.encoding_) {
    appendSameEncoding(other);
    return *this;
  }
  CEncodedString tail;
  // Two narrow texts with different tags meet in UTF-8; as soon as one side is UTF-16, both go
  // there. This string keeps the new encoding afterwards.
  if (encoding_ != EncodingUtf16 && other.encoding_ != EncodingUtf16) {
    asUtf8();
    tail = other;
    tail.asUtf8();
  } else {
    asWide();
    // A narrow tail is classified afresh from its bytes; its own tag is not consulted.
    tail = other.encoding_ == EncodingUtf16 ? other : CEncodedString(other.narrowText_, int32_t(other.length_));
    tail.asWide();
  }
  // The conversions may have left either side empty, and appendSameEncoding expects text on both.
  if (tail.length_ == 0) return *this;
  if (length_ == 0) {
    assign(tail);
    return *this;
  }
  appendSameEncoding(tail);
  return *this;
}

CEncodedString& CEncodedString::appendText(const char* text, int32_t length) {
  return append(CEncodedString(text, length));
}

CEncodedString& CEncodedString::appendChar(char16_t unit) {
  // Makes the string UTF-16 for good, whatever it was before. `unit` is one UTF-16 unit, so a
  // character beyond U+FFFF takes two calls.
  asWide();
  // One place for the unit and one for the terminator. Built from nothing, the capacity goes 2, 4,
  // 8.
  growWide(checkedUnits(uint64_t{length_} + 2));
  wideText_[length_] = unit;
  wideText_[length_ + 1] = 0;
  ++length_;
  releaseNarrow();
  return *this;
}

CEncodedString CEncodedString::concat(const CEncodedString& first, const CEncodedString& second) {
  CEncodedString result(first);
  result.append(second);
  return result;
}

CEncodedString CEncodedString::utf8Copy(const CEncodedString& source) {
  // asUtf8 converts in place, so it works on a copy and the source keeps its encoding.
  CEncodedString result(source);
  result.asUtf8();
  return result;
}

CEncodedString CEncodedString::utf8FromText(const char* text) {
  CEncodedString result(text);
  result.asUtf8();
  return result;
}

// `units` includes the terminator; text and length stay as they are. A narrow tag is respected
// even without a buffer, while an untagged string is committed to UTF-16.
void CEncodedString::reserve(uint32_t units) {
  if (narrowText_ != nullptr) {
    growNarrow(units);
  } else if (wideText_ == nullptr && (encoding_ == EncodingAnsi || encoding_ == EncodingUtf8)) {
    growNarrow(units);
  } else {
    growWide(units);
    encoding_ = EncodingUtf16;
  }
}

// The pattern comes as a pointer because va_start must not be given a parameter of reference type.
uint32_t CEncodedString::formatVariadic(const CEncodedString* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  uint32_t result = formatList(*pattern, args);
  va_end(args);
  return result;
}

uint32_t CEncodedString::formatList(const CEncodedString& format, va_list args) {
  // Copied first: the format may be this very string.
  CEncodedString wideFormat(format);
  const char16_t* pattern = wideFormat.asWide();
  // Frees the old text before formatting, so the arguments must not point into this string.
  clear();
  encoding_ = EncodingUtf16;
  uint32_t size = 32;
  for (;;) {
    wideText_ = new char16_t[size]();
    wideCapacity_ = size;
    va_list attempt;
    // Each attempt uses up its argument list, so every round needs a fresh copy.
    va_copy(attempt, args);
    // A negative result stands for a truncated text as well as for a bad format, and errno tells
    // them apart; a stale EINVAL would end the loop too early.
    errno = 0;
    int written = _vsnwprintf_s(wideText_, size, _TRUNCATE, pattern, attempt);
    va_end(attempt);
    if (written >= 0) {
      length_ = static_cast<uint32_t>(written);
      return length_;
    }
    if (errno == EINVAL) {
      // A format the formatter refuses would fail at every size.
      wideText_[0] = 0;
      length_ = 0;
      return 0;
    }
    // The size doubles from 32: a result of 40 units fails at 32 and fits at 64. 32 itself holds
    // 31 units and the terminator.
    releaseWide();
    size = checkedUnits(uint64_t{size} * 2);
  }
}

// `start` skips units of this string only, and a limit of 0 means no limit. An empty text sorts
// before any other, and two empty ones are equal whatever their tags.
int16_t CEncodedString::compare(const CEncodedString& other, uint32_t start, uint32_t limit) const {
  if (length_ == 0 && other.length_ == 0) return 0;
  if (length_ == 0) return -1;
  if (other.length_ == 0) return 1;
  if (start == length_) return -1;
  if (start > length_) throw QXException("Invalid start position");
  if (encoding_ != other.encoding_) {
    // The other string is const, so a copy is converted to this one's encoding. The tags then
    // agree, and the call below goes no deeper.
    CEncodedString converted(other);
    switch (encoding_) {
      case EncodingAnsi:
        converted.asAnsi();
        break;
      case EncodingUtf8:
        converted.asUtf8();
        break;
      case EncodingUtf16:
        converted.asWide();
        break;
      default:
        throw QXException("Unsupported encoding");
    }
    return compare(converted, start, limit);
  }
  const unsigned char* mine;
  const unsigned char* theirs;
  size_t unitSize;
  if (encoding_ == EncodingUtf16) {
    mine = reinterpret_cast<const unsigned char*>(wideText_ + start);
    theirs = reinterpret_cast<const unsigned char*>(other.wideText_);
    unitSize = 2;
  } else if (encoding_ == EncodingAnsi || encoding_ == EncodingUtf8) {
    mine = reinterpret_cast<const unsigned char*>(narrowText_ + start);
    theirs = reinterpret_cast<const unsigned char*>(other.narrowText_);
    unitSize = 1;
  } else {
    throw QXException("Unsupported encoding");
  }
  // The terminator is compared too, which puts a prefix first: for "ab" against "abc" the third
  // step gives 0 - 0x63, that is -99.
  uint64_t span = uint64_t{length_} - start + 1;
  if (limit != 0 && limit < span) span = limit;
  // Never read behind the other text's terminator (a text may hold zero units).
  if (span > uint64_t{other.length_} + 1) span = uint64_t{other.length_} + 1;
  // Byte order of the stored units: UTF-16 units compare as little-endian pairs.
  for (size_t i = 0; i < span * unitSize; ++i) {
    size_t unit = i / unitSize;
    size_t byte = i % unitSize;
    unsigned a;
    unsigned b;
    if (unitSize == 2) {
      char16_t ua = reinterpret_cast<const char16_t*>(mine)[unit];
      char16_t ub = reinterpret_cast<const char16_t*>(theirs)[unit];
      // The low byte counts first, so the order is not that of the code points: U+0100 gives 0x00
      // against 0xFF for U+00FF and sorts before it, with -255.
      a = byte == 0 ? (ua & 0xFFu) : (ua >> 8);
      b = byte == 0 ? (ub & 0xFFu) : (ub >> 8);
    } else {
      a = mine[i];
      b = theirs[i];
    }
    if (a != b) return static_cast<int16_t>(static_cast<int>(a) - static_cast<int>(b));
  }
  return 0;
}

// When the tags differ, this string itself is converted to UTF-16 and the index counts UTF-16
// units. An accented e followed by "a", held as UTF-8, finds an ANSI "a" at 1, not at byte 2.
uint32_t CEncodedString::find(const CEncodedString& needle, uint32_t start) {
  size_t found;
  if (needle.encoding_ == encoding_) {
    // Also sends an empty text away, so the buffer read below is not null.
    if (start >= length_) return npos;
    if (encoding_ == EncodingUtf16) {
      std::u16string_view text(wideText_, wcslen16(wideText_));
      std::u16string_view pattern(needle.wideText_ != nullptr ? needle.wideText_ : kEmptyWide);
      found = text.find(pattern, start);
    } else {
      std::string_view text(narrowText_);
      std::string_view pattern(needle.narrowText_ != nullptr ? needle.narrowText_ : kEmptyNarrow);
      found = text.find(pattern, start);
    }
  } else {
    const char16_t* text = asWide();
    CEncodedString wideNeedle(needle);
    const char16_t* pattern = wideNeedle.asWide();
    if (start > length_) return npos;
    found = std::u16string_view(text, wcslen16(text)).find(std::u16string_view(pattern), start);
  }
  return found == std::string_view::npos ? npos : static_cast<uint32_t>(found);
}

uint32_t CEncodedString::findChar(char16_t unit, uint32_t start) {
  if (length_ == 0) return npos;
  const char16_t* text = asWide();
  // length_ is read after asWide, because the conversion changes it; `start` and the result count
  // UTF-16 units.
  for (uint32_t i = start; i < length_; ++i) {
    if (text[i] == unit) return i;
  }
  return npos;
}

// Positions count units of the current encoding, so in UTF-8 a cut can fall inside a character. A
// start behind the end gives an empty string with the same tag.
CEncodedString CEncodedString::substring(uint32_t start, int32_t count) const {
  CEncodedString result;
  result.encoding_ = encoding_;
  if (start > length_) return result;
  // A negative count, or one reaching past the end, takes the rest: length 10, start 7 and count 5
  // give 3. The sum is formed in 64 bits so that it cannot wrap.
  uint32_t n = count < 0 || uint64_t{start} + static_cast<uint32_t>(count) > length_ ? length_ - start
                                                                                     : static_cast<uint32_t>(count);
  if (n == 0) return result;
  uint32_t size = checkedUnits(uint64_t{n} + 1);
  if (encoding_ == EncodingUtf16) {
    result.wideText_ = new char16_t[size]();
    result.wideCapacity_ = size;
    if (!boundedCopy(result.wideText_, size_t{size} * 2, wideText_ + start, size_t{n} * 2)) {
      result.releaseWide();
      return result;
    }
  } else {
    result.narrowText_ = new char[size]();
    result.narrowCapacity_ = size;
    if (!boundedCopy(result.narrowText_, size, narrowText_ + start, n)) {
      result.releaseNarrow();
      return result;
    }
  }
  result.length_ = n;
  return result;
}

char16_t CEncodedString::charAt(uint32_t index) {
  // Must precede the range check: the index counts UTF-16 units, and length_ does so only after
  // the conversion.
  const char16_t* text = asWide();
  if (index >= length_) throw QXException("index out of bounds");
  return text[index];
}

// Just one pointer is passed on, so the format may store at most one value and `out` must point to
// the type it names. Returns the number of fields stored, as swscanf_s does.
int CEncodedString::scan(const CEncodedString& format, void* out) {
  CEncodedString wideFormat(format);
  const char16_t* pattern = wideFormat.asWide();
  const char16_t* text = asWide();
  return swscanf_s(text, pattern, out);
}
