// The runtime's bounded wide formatter and wide formatted output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/crt.h"
#include "platform/linux/crt_invalid_parameter.h"

namespace {

// The parsed options of one conversion. A precision of -1 means none was given, which differs from
// 0: "%d" prints zero as "0", "%.0d" prints nothing.
struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
};

// How wide the argument is. Pointer is read as 64 bits, just like Long64.
enum class Size { Default, Char, Short, Long64, Pointer };

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

void pad(std::u16string& out, size_t n, char16_t unit) { out.append(n, unit); }

// Pads with spaces up to the width; a longer body is never cut.
void emitField(std::u16string& out, const Spec& spec, const std::u16string& body) {
  size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
  if (!spec.left && body.size() < width) pad(out, width - body.size(), u' ');
  out += body;
  if (spec.left && body.size() < width) pad(out, width - body.size(), u' ');
}

// Appended in place: a response's status is formatted for every request, so
// the digits are built in a buffer of their own rather than in strings.
void emitInteger(std::u16string& out, Spec spec, unsigned long long magnitude, bool negative, unsigned base, bool upper,
                 bool isSigned) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char16_t buffer[64];  // the bases are 8, 10 and 16: 22 digits at most
  size_t start = std::size(buffer);
  const bool wasZero = magnitude == 0;
  while (magnitude != 0) {
    buffer[--start] = static_cast<char16_t>(digits[magnitude % base]);
    magnitude /= base;
  }
  const std::u16string_view number(buffer + start, std::size(buffer) - start);
  const size_t minimumDigits = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : 1;
  size_t zeros = number.size() < minimumDigits ? minimumDigits - number.size() : 0;

  char16_t prefix[3];
  size_t prefixLength = 0;
  if (isSigned) {
    if (negative) prefix[prefixLength++] = u'-';
    else if (spec.plus) prefix[prefixLength++] = u'+';
    else if (spec.space) prefix[prefixLength++] = u' ';
  }
  if (spec.alternate && !wasZero) {
    if (base == 16) {
      prefix[prefixLength++] = u'0';
      prefix[prefixLength++] = upper ? u'X' : u'x';
    }
    // An octal number starts with a zero, once.
    if (base == 8 && zeros == 0) zeros = 1;
  }
  // A precision turns zero padding off, as in C.
  const size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
  if (spec.zero && !spec.left && spec.precision < 0 && prefixLength + zeros + number.size() < width) {
    zeros = width - prefixLength - number.size();
  }
  const size_t length = prefixLength + zeros + number.size();
  const size_t padding = length < width ? width - length : 0;
  if (!spec.left) pad(out, padding, u' ');
  out.append(prefix, prefixLength);
  pad(out, zeros, u'0');
  out.append(number);
  if (spec.left) pad(out, padding, u' ');
}

// Formats into `out`; false for a conversion this formatter does not know.
bool formatInto(std::u16string& out, const char16_t* format, va_list* args) {
  // On a false return `out` may hold part of the result, so callers must not use it.
  for (const char16_t* f = format; *f != 0; ++f) {
    if (*f != u'%') {
      out += *f;
      continue;
    }
    ++f;
    Spec spec;
    // Flags may come in any order and repeat. A leading 0 is taken here as a flag and never
    // reaches the width.
    for (;; ++f) {
      if (*f == u'-') spec.left = true;
      else if (*f == u'+') spec.plus = true;
      else if (*f == u' ') spec.space = true;
      else if (*f == u'#') spec.alternate = true;
      else if (*f == u'0') spec.zero = true;
      else break;
    }
    if (*f == u'*') {
      int width = va_arg(*args, int);
      if (width < 0) {
        spec.left = true;
        // A negative width means left alignment. INT32_MIN has no positive int, so it becomes
        // INT32_MAX, which the next check refuses.
        width = width == INT32_MIN ? INT32_MAX : -width;
      }
      if (width > 100000000) return false;
      spec.width = width;
      ++f;
    } else {
      for (; isDigit(*f); ++f) {
        // Tested before each multiplication: at most 100000000 * 10 + 9, which still fits an int.
        if (spec.width > 100000000) return false;
        spec.width = spec.width * 10 + (*f - u'0');
      }
    }
    if (*f == u'.') {
      ++f;
      // A dot without digits means precision 0, not a missing precision.
      spec.precision = 0;
      if (*f == u'*') {
        spec.precision = va_arg(*args, int);
        // A negative precision argument counts as none given.
        if (spec.precision < 0) spec.precision = -1;
        if (spec.precision > 100000000) return false;
        ++f;
      } else {
        for (; isDigit(*f); ++f) {
          if (spec.precision > 100000000) return false;
          spec.precision = spec.precision * 10 + (*f - u'0');
        }
      }
    }
    Size size = Size::Default;
    bool narrowText = false;
    bool wideText = false;
    // Longer prefixes are tried before their shorter beginnings; if "h" went first, the second h
    // of "hh" would be taken for the conversion.
    if (f[0] == u'h' && f[1] == u'h') {
      size = Size::Char;
      f += 2;
    } else if (f[0] == u'h') {
      size = Size::Short;
      narrowText = true;
      ++f;
    } else if (f[0] == u'l' && f[1] == u'l') {
      size = Size::Long64;
      f += 2;
    } else if (f[0] == u'l' || f[0] == u'w') {
      // Windows' long is 32-bit: %ld is the same as %d.
      wideText = true;
      ++f;
    } else if (f[0] == u'I' && f[1] == u'6' && f[2] == u'4') {
      size = Size::Long64;
      f += 3;
    } else if (f[0] == u'I' && f[1] == u'3' && f[2] == u'2') {
      // The size stays Default, since int is already 32 bits wide.
      f += 3;
    } else if (f[0] == u'I' || f[0] == u'z') {
      size = Size::Pointer;
      ++f;
    }

    switch (*f) {
      case u'%':
        out += u'%';
        break;
      case u'd':
      case u'i': {
        long long value;
        // The type read must match what the caller passed, or the later arguments go out of step.
        // Short and char arrive promoted to int, so they are read as int and narrowed afterwards:
        // "%hd" of 65537 prints 1.
        if (size == Size::Long64 || size == Size::Pointer) value = va_arg(*args, long long);
        else value = va_arg(*args, int);
        if (size == Size::Short) value = static_cast<short>(value);
        if (size == Size::Char) value = static_cast<signed char>(value);
        // Negated as unsigned, because the lowest long long has no positive counterpart and
        // negating it as signed would overflow.
        unsigned long long magnitude =
            value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        emitInteger(out, spec, magnitude, value < 0, 10, false, true);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        unsigned long long value;
        if (size == Size::Long64 || size == Size::Pointer) value = va_arg(*args, unsigned long long);
        else value = va_arg(*args, unsigned);
        if (size == Size::Short) value = static_cast<unsigned short>(value);
        // Drops the upper bits, including those from sign extension: "%hhx" of -1 prints "ff",
        // "%hhu" of 300 prints 44.
        if (size == Size::Char) value = static_cast<unsigned char>(value);
        unsigned base = *f == u'u' ? 10 : *f == u'o' ? 8 : 16;
        emitInteger(out, spec, value, false, base, *f == u'X', false);
        break;
      }
      case u'p': {
        Spec pointer = spec;
        // Replaces any given precision: with 8-byte pointers, 0x1234 prints as 0000000000001234.
        // It also turns the zero flag off.
        pointer.precision = 2 * static_cast<int>(sizeof(void*));
        emitInteger(out, pointer, reinterpret_cast<uintptr_t>(va_arg(*args, void*)), false, 16, true, false);
        break;
      }
      case u'c':
      case u'C': {
        int value = va_arg(*args, int);
        char16_t unit = static_cast<char16_t>(value);
        // In a wide format %c takes a wide character and %C a narrow one; h forces narrow, and l
        // or w makes %C wide. %s and %S follow the same rule.
        if (narrowText || (*f == u'C' && !wideText)) {
          char byte = static_cast<char>(value);
          char16_t decoded = 0;
          // If the byte cannot be decoded, the argument's low 16 bits are printed as they are.
          if (MultiByteToWideChar(CP_ACP, 0, &byte, 1, &decoded, 1) == 1) unit = decoded;
        }
        emitField(out, spec, std::u16string(1, unit));
        break;
      }
      case u's':
      case u'S': {
        std::u16string body;
        if (narrowText || (*f == u'S' && !wideText)) {
          const char* text = va_arg(*args, const char*);
          if (text == nullptr) text = "(null)";
          size_t n = std::strlen(text);
          // For narrow text the precision counts bytes of the source.
          if (spec.precision >= 0 && n > static_cast<size_t>(spec.precision)) n = static_cast<size_t>(spec.precision);
          if (n > 0) {
            body.resize(n);
            // With an explicit length no terminator is written, so the n units hold text only.
            MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(n), body.data(), static_cast<int>(n));
          }
        } else {
          const char16_t* text = va_arg(*args, const char16_t*);
          if (text == nullptr) text = u"(null)";
          // Here the precision counts UTF-16 units: "%.3s" of "abcdef" gives "abc".
          size_t n = 0;
          while (text[n] != 0 && (spec.precision < 0 || n < static_cast<size_t>(spec.precision))) ++n;
          body.assign(text, n);
        }
        emitField(out, spec, body);
        break;
      }
      default:
        // Unknown conversions, and %n, which Windows refuses by default.
        return false;
    }
  }
  return true;
}

// Formats into `text`; a missing or refused format is reported as an invalid
// parameter of `function`.
bool formatReported(std::u16string& text, const char16_t* format, va_list args, const char16_t* function) {
  if (format == nullptr) {
    postern_crt::invalidParameter(u"format != NULL", function, EINVAL_CRT);
    return false;
  }
  va_list copy;
  // formatInto takes a pointer so that its reads advance one shared list. Where va_list is an
  // array type, a parameter decays to a pointer and its address has the wrong type; a local copy
  // avoids that.
  va_copy(copy, args);
  bool ok = formatInto(text, format, &copy);
  va_end(copy);
  if (!ok) postern_crt::invalidParameter(u"unknown conversion in format", function, EINVAL_CRT);
  return ok;
}

}  // namespace

int _vsnwprintf_s(char16_t* buffer, size_t sizeOfBuffer, size_t count, const char16_t* format, va_list args) {
  // Nothing to write and nowhere to write it: a success, not an error.
  if (buffer == nullptr && sizeOfBuffer == 0 && count == 0) return 0;
  if (buffer == nullptr || sizeOfBuffer == 0) {
    postern_crt::invalidParameter(u"buffer != NULL && sizeOfBuffer > 0", u"_vsnwprintf_s", EINVAL_CRT);
    return -1;
  }
  // Empty before any report, so that a refused format leaves an empty buffer.
  buffer[0] = 0;
  std::u16string text;
  if (!formatReported(text, format, args, u"_vsnwprintf_s")) return -1;
  // With _TRUNCATE or a count below the buffer size, a long result is cut.
  bool mayCut = count == _TRUNCATE || count < sizeOfBuffer;
  // The most units that leave room for the terminator. For "hello" and a buffer of 4, count 2
  // stores "he", _TRUNCATE stores "hel", and count 4 or more is an error that leaves the buffer
  // empty.
  size_t limit = count == _TRUNCATE || count >= sizeOfBuffer ? sizeOfBuffer - 1 : count;
  if (text.size() > limit) {
    if (!mayCut) {
      buffer[0] = 0;
      postern_crt::invalidParameter(u"Buffer too small", u"_vsnwprintf_s", ERANGE_CRT);
      return -1;
    }
    std::memcpy(buffer, text.data(), limit * sizeof(char16_t));
    buffer[limit] = 0;
    // A permitted cut also returns -1 but reports no invalid parameter; the buffer holds the
    // terminated beginning.
    return -1;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = 0;
  return static_cast<int>(text.size());
}

int _snwprintf_s(char16_t* buffer, size_t sizeOfBuffer, size_t count, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vsnwprintf_s(buffer, sizeOfBuffer, count, format, args);
  va_end(args);
  return result;
}

// Returns the length in UTF-16 units, not the bytes written: a euro sign counts as 1 though it
// goes out as three bytes.
int vwprintf_s(const char16_t* format, va_list args) {
  std::u16string text;
  if (!formatReported(text, format, args, u"vwprintf_s")) return -1;
  if (!text.empty()) {
    int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    // Sized by the first call, which only measures; the second fills it.
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
  }
  return static_cast<int>(text.size());
}

int wprintf_s(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vwprintf_s(format, args);
  va_end(args);
  return result;
}
