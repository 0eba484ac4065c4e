// The runtime's wide scanner, for reading numbers out of UTF-16 text.
#include <cstdio>

#include "platform/crt.h"
#include "platform/linux/crt_invalid_parameter.h"

namespace {

bool isSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The 99 lies above every base in use, so the digit loop stops at a foreign character and at the
// terminator without a separate test.
int digitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return 99;
}

// The width of the variable that receives a value. Default is 32 bits and also serves the l and
// I32 prefixes.
enum class Size { Char, Short, Default, Long64 };

// Reads an integer of `base` (0: decided by the prefix, as %i does) from at most
// `width` units (0: no limit). Values wrap modulo 2^64, as the Windows runtime's do.
bool readInteger(const char16_t*& input, unsigned base, size_t width, unsigned long long& value) {
  // Work goes on in a copy of the position; `input` moves only on success, so a failed read
  // consumes nothing.
  const char16_t* p = input;
  size_t left = width == 0 ? SIZE_MAX : width;
  bool negative = false;
  // The sign uses up one unit of the width.
  if (left > 0 && (*p == u'+' || *p == u'-')) {
    negative = *p == u'-';
    ++p;
    --left;
  }
  // The prefix counts only with a hex digit behind it. For "0xg" the result is therefore 0 and the
  // input is left at the x. Testing from left to right also keeps the reads from passing the
  // terminator.
  bool hexPrefix = left >= 3 && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && digitValue(p[2]) < 16;
  // Under %i, "0x1F" gives 31, "017" gives 15 and "17" gives 17.
  if (base == 0) base = hexPrefix ? 16 : (left > 0 && p[0] == u'0') ? 8 : 10;
  if (base == 16 && hexPrefix && left > 2) {
    p += 2;
    left -= 2;
  }
  unsigned long long result = 0;
  bool any = false;
  while (left > 0 && digitValue(*p) < static_cast<int>(base)) {
    result = result * base + static_cast<unsigned>(digitValue(*p));
    any = true;
    ++p;
    --left;
  }
  if (!any) return false;
  // Negation wraps as well: "-1" becomes 2^64 - 1, whose low 32 bits read as -1 in an int.
  value = negative ? 0ull - result : result;
  input = p;
  return true;
}

// Keeps the low bits that fit the target. Signed and unsigned targets share this path because the
// bit pattern is the same.
void store(void* out, Size size, unsigned long long value) {
  switch (size) {
    case Size::Char:
      *static_cast<unsigned char*>(out) = static_cast<unsigned char>(value);
      break;
    case Size::Short:
      *static_cast<unsigned short*>(out) = static_cast<unsigned short>(value);
      break;
    case Size::Default:
      *static_cast<uint32_t*>(out) = static_cast<uint32_t>(value);
      break;
    case Size::Long64:
      *static_cast<unsigned long long*>(out) = value;
      break;
  }
}

}  // namespace

// Walks format and input side by side: `f` moves through the format, `in` through the text. The
// result is the number of values stored, or EOF for a bad argument, an unsupported conversion or
// input that ends too early.
int vswscanf_s(const char16_t* buffer, const char16_t* format, va_list args) {
  if (buffer == nullptr || format == nullptr) {
    postern_crt::invalidParameter(u"buffer != NULL && format != NULL", u"vswscanf_s", EINVAL_CRT);
    return EOF;
  }
  // Arguments are drawn from a copy, which needs its own va_end on every way out from here on.
  va_list ap;
  va_copy(ap, args);
  const char16_t* in = buffer;
  int converted = 0;
  // EOF is the answer only when the input ends before the first conversion.
  auto inputEnded = [&]() { return converted == 0 ? EOF : converted; };
  // -2 means still scanning; it cannot be mistaken for EOF or for a count.
  int result = -2;
  for (const char16_t* f = format; *f != 0 && result == -2;) {
    if (isSpace(*f)) {
      while (isSpace(*f)) ++f;
      while (isSpace(*in)) ++in;
      continue;
    }
    // Literal text must match unit for unit. For %% the first percent sign is skipped and the
    // second is compared like any other character.
    if (*f != u'%' || f[1] == u'%') {
      if (*f == u'%') ++f;
      if (*in == 0) {
        result = inputEnded();
      } else if (*in != *f) {
        result = converted;
      } else {
        ++in;
        ++f;
      }
      continue;
    }
    ++f;
    bool suppress = false;
    if (*f == u'*') {
      suppress = true;
      ++f;
    }
    size_t width = 0;
    while (*f >= u'0' && *f <= u'9') width = width * 10 + static_cast<size_t>(*f++ - u'0');
    Size size = Size::Default;
    // The doubled letters are tested first, since hh also begins with h and ll with l.
    if (f[0] == u'h' && f[1] == u'h') {
      size = Size::Char;
      f += 2;
    } else if (f[0] == u'h') {
      size = Size::Short;
      ++f;
    } else if (f[0] == u'l' && f[1] == u'l') {
      size = Size::Long64;
      f += 2;
    } else if (f[0] == u'l') {
      ++f;  // Windows' long is 32-bit
    } else if (f[0] == u'I' && f[1] == u'6' && f[2] == u'4') {
      size = Size::Long64;
      f += 3;
    } else if (f[0] == u'I' && f[1] == u'3' && f[2] == u'2') {
      f += 3;
    }
    char16_t conversion = *f;
    // A format that ends inside a conversion leaves `f` on its terminator, and the zero falls to
    // the default case.
    if (conversion != 0) ++f;
    unsigned base = 0;
    switch (conversion) {
      case u'd':
      case u'u':
        base = 10;
        break;
      case u'x':
      case u'X':
        base = 16;
        break;
      case u'o':
        base = 8;
        break;
      case u'i':
        base = 0;
        break;
      // %n reads no input and is not counted; it reports how many units have been consumed so far.
      case u'n':
        if (!suppress) *va_arg(ap, int*) = static_cast<int>(in - buffer);
        continue;
      default:
        va_end(ap);
        postern_crt::invalidParameter(u"unsupported conversion in format", u"vswscanf_s", EINVAL_CRT);
        return EOF;
    }
    while (isSpace(*in)) ++in;
    if (*in == 0) {
      result = inputEnded();
      break;
    }
    unsigned long long value = 0;
    // Text without digits ends the scan with the count so far: "12,ab" against "%d,%d" returns 1.
    if (!readInteger(in, base, width, value)) {
      result = converted;
      break;
    }
    // A suppressed conversion consumes its input but takes no argument and adds nothing to the
    // count.
    if (!suppress) {
      store(va_arg(ap, void*), size, value);
      ++converted;
    }
  }
  va_end(ap);
  return result == -2 ? converted : result;
}

int swscanf_s(const char16_t* buffer, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vswscanf_s(buffer, format, args);
  va_end(args);
  return result;
}
