// CEncodedString: the one text type. It holds its text in exactly one of the
// ANSI code page, UTF-8 or UTF-16 and converts in place when a caller asks for
// another form, so even reading may change it: one thread at a time only.
// Lengths and positions count units of the form the string holds.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>

class CEncodedString {
 public:
  enum Encoding : int32_t {
    EncodingNone = 0,
    EncodingAnsi = 1,
    EncodingUtf8 = 2,
    EncodingUtf16 = 3,
  };
  static constexpr uint32_t npos = 0xFFFFFFFFu;

  CEncodedString();
  // Copies `length` bytes (or up to the terminator for -1) and detects the encoding.
  // A null pointer gives an empty string with EncodingNone.
  CEncodedString(const char* text, int32_t length = -1);
  CEncodedString(const CEncodedString& other);
  CEncodedString& operator=(const CEncodedString& other);
  // A moved-from string is empty (EncodingNone).
  CEncodedString(CEncodedString&& other) noexcept;
  CEncodedString& operator=(CEncodedString&& other) noexcept;
  ~CEncodedString();

  // Takes over `text` (`size` bytes, a zero byte among them) instead of copying
  // it: the string is the text before that zero, its encoding detected as the
  // copying constructor detects it.
  static CEncodedString adoptText(std::unique_ptr<char[]> text, uint32_t size);
  // adoptText, then asUtf8, with one pass over the text instead of two.
  static CEncodedString adoptAsUtf8(std::unique_ptr<char[]> text, uint32_t size);
  // Whether `length` narrow bytes without a zero among them are their own
  // UTF-8 form: asUtf8 of any narrow string holding them changes nothing.
  static bool isUtf8Form(const char* text, uint32_t length);
  // adoptAsUtf8 of bytes already known to be their own UTF-8 form: `length`
  // of them without a zero, the zero after them, in `size` bytes. Nothing is
  // tested again.
  static CEncodedString adoptUtf8Form(std::unique_ptr<char[]> text, uint32_t length, uint32_t size);
  // adoptUtf8Form of the `length` bytes at `offset` in a block of `size`
  // bytes, the zero after them: the string keeps the whole block, so that a
  // text cut from a larger one takes its bytes where they lie.
  static CEncodedString adoptUtf8Slice(std::unique_ptr<char[]> block, uint32_t offset, uint32_t length, uint32_t size);
  // isUtf8Form of the bytes before the first zero among `limit` bytes (all of
  // them when there is none), tested in the same pass that finds the zero:
  // `length` is set to their count when the answer is true.
  static bool isUtf8FormBeforeZero(const char* text, uint32_t limit, uint32_t& length);

  // Builds a UTF-16 string from wide text (`length` units, or up to the terminator for -1).
  static CEncodedString fromWide(const char16_t* text, int32_t length = -1);

  void assign(const CEncodedString& other);
  void clear();

  // Convert in place; never null; valid until the string next changes or converts.
  const char* asAnsi();
  const char* asUtf8();
  const char16_t* asWide();
  // The text as asUtf8 would give it when that needs no conversion (then
  // length() bytes), else null; the string stays as it is.
  const char* heldUtf8() const;

  uint32_t length() const { return length_; }
  int32_t encoding() const { return encoding_; }
  bool empty() const { return length_ == 0; }

  CEncodedString& append(const CEncodedString& other);
  CEncodedString& appendText(const char* text, int32_t length = -1);
  CEncodedString& appendChar(char16_t unit);
  static CEncodedString concat(const CEncodedString& first, const CEncodedString& second);
  static CEncodedString utf8Copy(const CEncodedString& source);
  static CEncodedString utf8FromText(const char* text);
  void reserve(uint32_t units);
  // Replaces the contents with the formatted text (always UTF-16); returns the new length.
  // A template in front of the C variadic form, since va_start may not name a
  // reference parameter.
  template <typename... Args>
  uint32_t format(const CEncodedString& pattern, Args... args) {
    return formatVariadic(&pattern, args...);
  }
  uint32_t formatList(const CEncodedString& format, va_list args);

  // Negative, zero or positive; neither operand changes. Throws QXException
  // "Invalid start position" for a start beyond the text.
  int16_t compare(const CEncodedString& other, uint32_t start = 0, uint32_t limit = 0) const;
  uint32_t find(const CEncodedString& needle, uint32_t start = 0);
  uint32_t findChar(char16_t unit, uint32_t start = 0);
  CEncodedString substring(uint32_t start, int32_t count = -1) const;
  // Throws QXException "index out of bounds" at or beyond length.
  char16_t charAt(uint32_t index);
  // Scans this string's UTF-16 form with exactly one output pointer.
  int scan(const CEncodedString& format, void* out);

  // Capacities, for tests of growth and of the state after a refused copy.
  uint32_t narrowCapacity() const { return narrowCapacity_; }
  uint32_t wideCapacity() const { return wideCapacity_; }
  bool hasNarrowBuffer() const { return narrowText_ != nullptr; }
  bool hasWideBuffer() const { return wideText_ != nullptr; }

 private:
  static CEncodedString adoptNarrow(std::unique_ptr<char[]> text, uint32_t size, bool asUtf8);
  uint32_t formatVariadic(const CEncodedString* pattern, ...);
  void growNarrow(uint32_t units);
  void growWide(uint32_t units);
  void releaseNarrow();
  void releaseWide();
  bool setNarrow(const char* text, uint32_t length);
  bool appendSameEncoding(const CEncodedString& other);
  bool narrowToWide(unsigned codePage);
  bool wideToNarrow(unsigned codePage);
  bool narrowToNarrow(unsigned fromCodePage, unsigned toCodePage);

  int32_t encoding_ = EncodingNone;
  uint32_t length_ = 0;
  char* narrowText_ = nullptr;
  // Units from narrowText_ to the end of its block.
  uint32_t narrowCapacity_ = 0;
  // Where narrowText_ lies in the block it was allocated as (0 but for a slice).
  uint32_t narrowOffset_ = 0;
  char16_t* wideText_ = nullptr;
  uint32_t wideCapacity_ = 0;
};

// The invalid-parameter handler the string installs before its bounded copies:
// it does nothing, so that a refused copy returns an error instead of ending the process.
void SilentInvalidParameterHandler(const char16_t* expression, const char16_t* function, const char16_t* file,
                                   unsigned int line, uintptr_t reserved);

// Orders keys by compare(), as the payload dictionary does.
struct EncodedStringLess {
  bool operator()(const CEncodedString& a, const CEncodedString& b) const { return a.compare(b) < 0; }
};
