/*
 * Measures, copies and duplicates zero-terminated narrow texts within a bound. Misuse goes through
 * report to VDReportInvalidParameter, which prints and returns, so the helper then carries on to
 * its defined result. Printing also installs that function as the runtime's invalid-parameter
 * handler and leaves it installed.
 */
#include "foundation/VDSafeAPIs.h"

#include <cstdarg>
#include <cstdlib>

#include "platform/crt.h"

namespace {

constexpr size_t kUnbounded = 0x7FFFFFFF;

void report(const char16_t* text, const char16_t* function) { VDReportInvalidParameter(text, function, nullptr, 0, 0); }

void writeLine(const char16_t* format, ...) {
  // The formatted output validates its arguments; this report stands as its handler.
  _set_invalid_parameter_handler(VDReportInvalidParameter);
  va_list args;
  va_start(args, format);
  vwprintf_s(format, args);
  va_end(args);
}

}  // namespace

void VDReportInvalidParameter(const char16_t* expression, const char16_t* function, const char16_t* file,
                              unsigned int line, uintptr_t) {
  writeLine(u"Invalid parameter detected in function %ls. File: %ls Line: %d\n", function, file, line);
  writeLine(u"Expression: %ls\n", expression);
}

size_t VDstrnlen_safe(const char* text, size_t maxSize) {
  if (text == nullptr) {
    report(u"Bad parameter", u"VDstrnlen_safe");
    return 0;
  }
  // With maxSize 4, "abc" gives 3 unreported, while "abcd" is reported and gives 4. The bound is
  // tested before the byte, so text[maxSize] is never read.
  size_t n = 0;
  while (n < maxSize && text[n] != 0) ++n;
  // A text of exactly maxSize bytes leaves no room for its terminator within the bound.
  if (n == maxSize) {
    report(u"String greater than maxSize", u"VDstrnlen_safe");
    return maxSize;
  }
  return n;
}

int VDstrcpy_safe(char* destination, size_t destinationSize, const char* source) {
  if (destination == nullptr) {
    report(u"Bad parameter", u"VDstrcpy_safe");
    return -1;
  }
  if (source == nullptr) {
    if (destinationSize > 0) destination[0] = 0;
    report(u"Bad parameter", u"VDstrcpy_safe");
    return -1;
  }
  if (destinationSize == 0) {
    // Not even a terminator fits: write nothing.
    report(u"Destination too small", u"VDstrcpy_safe");
    return 0;
  }
  // With room for 4, "abc" returns on its zero byte; "abcd" fills all four, then its last byte is
  // overwritten to leave "abc".
  size_t room = destinationSize;
  size_t i = 0;
  for (;;) {
    char byte = source[i];
    destination[i] = byte;
    if (byte == 0) return 0;
    ++i;
    if (--room == 0) break;
  }
  destination[i - 1] = 0;
  report(u"Destination too small", u"VDstrcpy_safe");
  return 0;
}

int VDstrncpy_safe(char* destination, size_t destinationSize, const char* source, size_t count) {
  if (destination == nullptr) {
    report(u"Bad parameter", u"VDstrncpy_safe");
    return -1;
  }
  if (source == nullptr) {
    if (destinationSize > 0) destination[0] = 0;
    report(u"Bad parameter", u"VDstrncpy_safe");
    return -1;
  }
  if (destinationSize == 0) {
    report(u"Destination too small", u"VDstrncpy_safe");
    return 0;
  }
  // Handled apart because the loop copies a byte before it lowers count, and lowering 0 would wrap
  // around.
  if (count == 0) {
    destination[0] = 0;
    return 0;
  }
  size_t room = destinationSize;
  size_t i = 0;
  bool roomUsedUp = false;
  for (;;) {
    char byte = source[i];
    destination[i] = byte;
    ++i;
    if (byte == 0) break;
    // Room is tested before count, so when count runs out at least one byte is left for the
    // terminator. With size 4 and source "abcdef", count 3 gives "abc" unreported; count 4 runs
    // out of room first and gives "abc" with a report.
    if (--room == 0) {
      roomUsedUp = true;
      break;
    }
    if (--count == 0) {
      destination[i] = 0;
      break;
    }
  }
  if (roomUsedUp) {
    destination[i - 1] = 0;
    report(u"Destination too small", u"VDstrncpy_safe");
  }
  return 0;
}

char* DuplicateNarrowText(const char* source) {
  // A null source measures as 0 and the copy below then writes just the terminator; both calls
  // report it.
  size_t n = VDstrnlen_safe(source, kUnbounded);
  auto* copy = static_cast<char*>(std::malloc(n + 2));
  if (copy == nullptr) return nullptr;
  // Bounded by what was allocated, so that a text longer than the measuring
  // bound is cut instead of overrunning the copy.
  VDstrcpy_safe(copy, n + 2, source);
  return copy;
}
