/*
 * Tests replacements for Microsoft's C runtime functions: checked copies, wide formatting and
 * scanning, and tokenising. The fixture installs a recording invalid-parameter handler, so tests
 * can verify both the value a refused call returns and how often it reported the refusal. The
 * recorder's state is global and reset in SetUp; tests that loop over cases also reset the call
 * count themselves. Numeric cases pin Windows widths, where long has 32 bits, whatever the
 * platform's own long is.
 */
#include "platform/crt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/extensions.h"

namespace {

// Globals because the handler is a plain function pointer and has no argument through which a
// fixture could be reached.
int handlerCalls = 0;
std::u16string lastFunction;

// Returns normally, which lets the refused function carry on and hand its error code to the test.
void RecordingHandler(const char16_t*, const char16_t* function, const char16_t*, unsigned int, uintptr_t) {
  ++handlerCalls;
  lastFunction = function != nullptr ? function : u"";
}

// Installs the recording handler for one test and puts the previous one back.
class Crt : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = _set_invalid_parameter_handler(RecordingHandler);
    handlerCalls = 0;
    lastFunction.clear();
  }
  void TearDown() override { _set_invalid_parameter_handler(previous_); }

 private:
  _invalid_parameter_handler previous_ = nullptr;
};

TEST_F(Crt, HandlerIsProcessWideAndReturnsThePreviousOne) {
  EXPECT_EQ(_get_invalid_parameter_handler(), &RecordingHandler);
  // Setting a handler returns the one it replaces; null is a valid setting and reads back as null.
  EXPECT_EQ(_set_invalid_parameter_handler(nullptr), &RecordingHandler);
  EXPECT_EQ(_get_invalid_parameter_handler(), nullptr);
  // Reinstalled so the fixture's handler is in place again for the rest of the test.
  _set_invalid_parameter_handler(RecordingHandler);
}

TEST_F(Crt, MemcpySRefusesAndZeroes) {
  // Seven bytes with the terminator, hence the count of 7 in the cases.
  const char source[] = "abcdef";
  struct Case {
    const char* what;
    bool nullDestination;
    size_t destinationSize;
    bool nullSource;
    size_t count;
    errno_t expected;
    bool zeroed;
  };
  // A count of 0 succeeds even with null pointers and no room. A null source or too small a
  // destination zeroes the destination, so a caller that ignores the error does not read stale
  // bytes.
  const Case cases[] = {
      {"fits", false, 8, false, 7, 0, false},
      {"exact fit", false, 7, false, 7, 0, false},
      {"count 0 with nothing valid", true, 0, true, 0, 0, false},
      {"null destination", true, 8, false, 7, EINVAL_CRT, false},
      {"null source", false, 8, true, 7, EINVAL_CRT, true},
      {"count beyond the destination", false, 4, false, 7, ERANGE_CRT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    handlerCalls = 0;
    char destination[8];
    // A known filler tells apart bytes that were zeroed, copied or left alone.
    std::memset(destination, 'x', sizeof destination);
    errno_t result = memcpy_s(c.nullDestination ? nullptr : destination, c.destinationSize,
                              c.nullSource ? nullptr : source, c.count);
    EXPECT_EQ(result, c.expected);
    // A refusal reports once, a success not at all.
    EXPECT_EQ(handlerCalls, c.expected == 0 ? 0 : 1);
    if (c.expected == 0 && !c.nullDestination && c.count > 0) {
      EXPECT_EQ(std::memcmp(destination, source, c.count), 0);
    }
    if (c.zeroed) {
      // For the case with size 4, the first four bytes must be zero and the last four still 'x'.
      EXPECT_EQ(std::string(destination, c.destinationSize), std::string(c.destinationSize, '\0'));
      // Only the destination's stated size is touched.
      EXPECT_EQ(std::string(destination + c.destinationSize, 8 - c.destinationSize),
                std::string(8 - c.destinationSize, 'x'));
    }
  }
  // Holds because the last case in the table is a refusal.
  EXPECT_EQ(lastFunction, u"memcpy_s");
}

TEST_F(Crt, WcscpySRefusesAndEmpties) {
  char16_t destination[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(wcscpy_s(destination, 4, u"abc"), 0);
  EXPECT_EQ(std::u16string(destination), u"abc");
  EXPECT_EQ(handlerCalls, 0);

  // Four characters need five units with the terminator, so the copy is refused and the string
  // emptied instead of cut.
  EXPECT_EQ(wcscpy_s(destination, 4, u"abcd"), ERANGE_CRT);
  EXPECT_EQ(destination[0], 0);
  EXPECT_EQ(wcscpy_s(destination, 4, nullptr), EINVAL_CRT);
  EXPECT_EQ(wcscpy_s(nullptr, 4, u"a"), EINVAL_CRT);
  EXPECT_EQ(wcscpy_s(destination, 0, u"a"), EINVAL_CRT);
  // The four refusals above; the successful copy added none.
  EXPECT_EQ(handlerCalls, 4);
  EXPECT_EQ(lastFunction, u"wcscpy_s");

  EXPECT_EQ(wcslen16(u"abc"), 3u);
  EXPECT_EQ(wcslen16(u""), 0u);
}

// Uses no fixture, since the statement runs in a child process: the handler it removes is removed
// there, and the parent's setting is unaffected.
TEST(CrtDeathTest, RefusedCopyWithoutHandlerEndsTheProcess) {
  EXPECT_DEATH(
      {
        _set_invalid_parameter_handler(nullptr);
        char small[2];
        memcpy_s(small, sizeof small, "abcd", 4);
      },
      "invalid parameter");
}

// Formats through the va_list entry point and returns the text. A negative result, whether from a
// refusal or from output cut at 255 characters, becomes a marker that no case expects.
std::u16string format(const char16_t* pattern, ...) {
  char16_t buffer[256];
  va_list args;
  va_start(args, pattern);
  int written = _vsnwprintf_s(buffer, 256, _TRUNCATE, pattern, args);
  va_end(args);
  if (written < 0) return u"<failed>";
  // The returned count excludes the terminator, so it must equal the string's length.
  EXPECT_EQ(static_cast<size_t>(written), wcslen16(buffer));
  return buffer;
}

TEST_F(Crt, FormatsConversions) {
  const int32_t windowsLong = INT32_MIN;  // LONG: Windows' long is 32-bit
  const uint32_t dword = 4294967295u;
  struct Case {
    std::u16string actual;
    std::u16string expected;
  };
  // The calls run while this table is built, so the handler check after the loop covers them. %hd
  // keeps the low 16 bits: 70000 - 65536 = 4464. A star takes its width from the arguments, so %*d
  // with 4 and 1 gives "   1", and %-*d with 3 and 2 pads on the right to "2  ". Precision cuts
  // strings, as %.2ls does with "fgh", and adds zeros to integers, as %.3d does with 7.
  const Case cases[] = {
      {format(u"%d", -5), u"-5"},
      {format(u"%ld", windowsLong), u"-2147483648"},
      {format(u"%u", dword), u"4294967295"},
      {format(u"%lu", dword), u"4294967295"},
      {format(u"%x %X", 255u, 255u), u"ff FF"},
      {format(u"%02x|%02x|%02x", 5u, 0xabu, 0x123u), u"05|ab|123"},
      {format(u"%%%02x", 0xe9u), u"%e9"},
      {format(u"%5d|%-5d|%05d", 42, 42, -42), u"   42|42   |-0042"},
      {format(u"%+d %.3d %i", 7, 7, 0), u"+7 007 0"},
      {format(u"%lld %I64u", -9000000000LL, 18446744073709551615ULL), u"-9000000000 18446744073709551615"},
      {format(u"%hd %hu", 70000, 70000), u"4464 4464"},
      {format(u"%#x %o", 255u, 8u), u"0xff 10"},
      {format(u"[%ls] [%s] [%3ls] [%.2ls]", u"ab", u"cd", u"e", u"fgh"), u"[ab] [cd] [  e] [fg]"},
      {format(u"%ls", static_cast<const char16_t*>(nullptr)), u"(null)"},
      {format(u"%hs", "caf\xE9"), u"caf\u00E9"},
      {format(u"%c%lc", u'x', u'\u20AC'), u"x\u20AC"},
      {format(u"%*d|%-*d", 4, 1, 3, 2), u"   1|2  "},
      {format(u"no conversions"), u"no conversions"},
  };
  for (const Case& c : cases) {
    // Narrowing each unit to a byte garbles characters outside Latin-1, but this text is just the
    // failure label.
    SCOPED_TRACE(testing::PrintToString(std::string(c.expected.begin(), c.expected.end())));
    EXPECT_EQ(c.actual, c.expected);
  }
  EXPECT_EQ(handlerCalls, 0);
}

TEST_F(Crt, FormatterTruncatesOrRefuses) {
  char16_t buffer[8];
  struct Case {
    const char* what;
    size_t size;
    size_t count;
    const char16_t* text;
    int expectedResult;
    std::u16string expectedText;
    int expectedHandlerCalls;
  };
  // Asking for truncation, or giving a count that fits the buffer, cuts the text quietly: size 4
  // keeps "abc" plus the terminator and returns -1. If the text exceeds the buffer and the count
  // does not stop it first, the call is a refusal, which empties the buffer and calls the handler.
  const Case cases[] = {
      {"fits with _TRUNCATE", 8, _TRUNCATE, u"abcdefg", 7, u"abcdefg", 0},
      {"cut with _TRUNCATE", 4, _TRUNCATE, u"abcdef", -1, u"abc", 0},
      {"cut at a count below the size", 8, 2, u"abcdef", -1, u"ab", 0},
      {"count below the size, fits", 8, 6, u"abc", 3, u"abc", 0},
      {"too long for the buffer", 4, 4, u"abcdef", -1, u"", 1},
      {"too long, count beyond the size", 4, 100, u"abcd", -1, u"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    handlerCalls = 0;
    // With no zero left in the buffer, the comparison below depends on the call writing its own
    // terminator.
    std::fill(buffer, buffer + 8, u'x');
    EXPECT_EQ(_snwprintf_s(buffer, c.size, c.count, u"%ls", c.text), c.expectedResult);
    EXPECT_EQ(std::u16string(buffer), c.expectedText);
    EXPECT_EQ(handlerCalls, c.expectedHandlerCalls);
  }

  handlerCalls = 0;
  errno = 0;
  // An unknown conversion is refused like a bad argument: errno is set and the buffer emptied.
  EXPECT_EQ(_snwprintf_s(buffer, 8, _TRUNCATE, u"%q", 1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(_snwprintf_s(buffer, 8, _TRUNCATE, nullptr), -1);
  EXPECT_EQ(_snwprintf_s(nullptr, 8, _TRUNCATE, u"a"), -1);
  EXPECT_EQ(handlerCalls, 3);
  // A null buffer with size and count both 0 is accepted and writes nothing; it comes after the
  // handler check because it must not add a call.
  EXPECT_EQ(_snwprintf_s(nullptr, 0, 0, u"a"), 0);
}

TEST_F(Crt, WprintfWritesUtf8) {
  testing::internal::CaptureStdout();
  int written = wprintf_s(u"caf\u00E9 %d %ls\n", 3, u"\u20AC");
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, "caf\xC3\xA9 3 \xE2\x82\xAC\n");
  // Counts characters, not bytes: the output is 9 characters long but takes 12 bytes in UTF-8.
  EXPECT_EQ(written, 9);
  EXPECT_EQ(wprintf_s(nullptr), -1);
  EXPECT_EQ(handlerCalls, 1);
}

TEST_F(Crt, ScansNumbers) {
  struct Case {
    const char16_t* input;
    const char16_t* format;
    int expectedResult;
    uint32_t expectedValue;
  };
  // The result is -1 when the input ends before anything could be converted and 0 when it is
  // present but does not match; in both cases the variable keeps its value. A literal that fails
  // after a conversion does not undo it, so "123abc" with "%ul" still returns 1 and stores 123. A
  // width limits the digits read, so "%2d" takes 12 from "123".
  const Case cases[] = {
      // "%ul" is an unsigned number followed by a literal 'l'.
      {u"123", u"%ul", 1, 123},
      {u"123abc", u"%ul", 1, 123},
      {u"123l", u"%ul", 1, 123},
      {u"  42", u"%ul", 1, 42},
      {u"", u"%ul", -1, 0xDEADBEEF},
      {u"abc", u"%ul", 0, 0xDEADBEEF},
      {u"   ", u"%d", -1, 0xDEADBEEF},
      {u"-17", u"%d", 1, static_cast<uint32_t>(-17)},
      {u"+8", u"%d", 1, 8},
      {u"4294967295", u"%u", 1, 4294967295u},
      {u"2147483647", u"%ld", 1, 2147483647u},
      {u"ff", u"%x", 1, 255},
      {u"0x1F", u"%x", 1, 31},
      {u"0x10", u"%i", 1, 16},
      {u"123", u"%2d", 1, 12},
      {u"x=5", u"x=%d", 1, 5},
      {u"x= 5", u"x= %d", 1, 5},
      {u"y=5", u"x=%d", 0, 0xDEADBEEF},
      {u"", u"x=%d", -1, 0xDEADBEEF},
      {u"%7", u"%%%d", 1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input, c.input + wcslen16(c.input))) + " with " +
                 testing::PrintToString(std::string(c.format, c.format + wcslen16(c.format))));
    // A marker that no successful case expects, so it shows whether the scanner stored anything.
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(swscanf_s(c.input, c.format, &value), c.expectedResult);
    EXPECT_EQ(value, c.expectedValue);
  }
  EXPECT_EQ(handlerCalls, 0);
}

TEST_F(Crt, ScannerStoresWindowsWidths) {
  struct Case {
    const char16_t* format;
    uint64_t expected;
  };
  // %d, %u, %ld and %lu store 32 bits, %hd 16 and %lld 64: the rest of the cell is untouched.
  const Case cases[] = {
      {u"%d", 0xFFFFFFFF00000005ull},
      {u"%ld", 0xFFFFFFFF00000005ull},
      {u"%lu", 0xFFFFFFFF00000005ull},
      {u"%hd", 0xFFFFFFFFFFFF0005ull},
      {u"%lld", 5ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.format, c.format + wcslen16(c.format))));
    // Starts as all ones so a store of the wrong width is visible: 5 written as 32 bits gives
    // 0xFFFFFFFF00000005. The expected values assume a little-endian machine, where the cell's
    // address is that of its low bytes.
    uint64_t cell = ~0ull;
    EXPECT_EQ(swscanf_s(u"5", c.format, &cell), 1);
    EXPECT_EQ(cell, c.expected);
  }

  int first = 0;
  int second = 0;
  int consumed = 0;
  // %d skips the blank before the 2. %n stores the units consumed so far, here the four of "1, 2",
  // and does not count towards the result of 2.
  EXPECT_EQ(swscanf_s(u"1, 2 rest", u"%d,%d%n", &first, &second, &consumed), 2);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(consumed, 4);
  // The star reads the 1 and discards it, so one conversion is counted and the 2 goes to the sole
  // argument.
  EXPECT_EQ(swscanf_s(u"1 2", u"%*d %d", &second), 1);
  EXPECT_EQ(second, 2);

  EXPECT_EQ(swscanf_s(nullptr, u"%d", &first), -1);
  EXPECT_EQ(handlerCalls, 1);
}

}  // namespace

namespace {

// Every token of `text` split at `delimiters`, and the text left behind.
std::vector<std::string> Tokens(std::string& text, const char* delimiters) {
  std::vector<std::string> tokens;
  // Carries the position between calls: the first call passes the text, later ones pass null and
  // continue from here.
  char* context = nullptr;
  for (char* token = strtok_s(text.data(), delimiters, &context); token != nullptr;
       token = strtok_s(nullptr, delimiters, &context)) {
    // Copies the token, as the pointer refers to the caller's buffer.
    tokens.emplace_back(token);
  }
  return tokens;
}

TEST_F(Crt, StrtokSSplitsInPlaceWithItsOwnPosition) {
  // Runs of delimiters give no empty tokens: in ";;a;;b;;" the leading ones are skipped, and the
  // one right after each token is overwritten with a terminator, leaving ";;a|;b|;". A text
  // without tokens is left unchanged.
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
    std::string after;  // the buffer afterwards, '|' for a terminator
  } cases[] = {
      {"anna;ben", {"anna", "ben"}, "anna|ben"},
      {";;a;;b;;", {"a", "b"}, ";;a|;b|;"},
      {"", {}, ""},
      {";\n,", {}, ";\n,"},
      {"one", {"one"}, "one"},
      {"x\r\ny", {"x\r", "y"}, "x\r|y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh writable copy, because splitting changes the buffer.
    std::string text = c.text;
    EXPECT_EQ(Tokens(text, ",;\n"), c.tokens);
    std::string after = text;
    for (char& byte : after) byte = byte == '\0' ? '|' : byte;
    EXPECT_EQ(after, c.after);
  }
  EXPECT_EQ(handlerCalls, 0);

  // Two splits interleaved do not disturb each other.
  std::string first = "a;b", second = "c;d";
  // Separate contexts are what keep the splits apart; a single hidden position, as in plain
  // strtok, would let the second split displace the first.
  char* firstContext = nullptr;
  char* secondContext = nullptr;
  EXPECT_STREQ(strtok_s(first.data(), ";", &firstContext), "a");
  EXPECT_STREQ(strtok_s(second.data(), ";", &secondContext), "c");
  EXPECT_STREQ(strtok_s(nullptr, ";", &firstContext), "b");
  EXPECT_STREQ(strtok_s(nullptr, ";", &secondContext), "d");
  EXPECT_EQ(strtok_s(nullptr, ";", &firstContext), nullptr);
}

TEST_F(Crt, StrtokSReportsBadArguments) {
  std::string text = "a;b";
  // Stays null throughout, which is what leaves the last case, with null text, no position to
  // continue from.
  char* context = nullptr;
  struct Case {
    const char* what;
    char* text;
    const char* delimiters;
    char** context;
  } cases[] = {
      {"null context", text.data(), ";", nullptr},
      {"null delimiters", text.data(), nullptr, &context},
      {"nothing to go on from", nullptr, ";", &context},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    handlerCalls = 0;
    errno = 0;
    EXPECT_EQ(strtok_s(c.text, c.delimiters, c.context), nullptr);
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_EQ(errno, EINVAL_CRT);
    EXPECT_EQ(lastFunction, u"strtok_s");
  }
  // The refused calls must not have put a terminator into the text.
  EXPECT_EQ(text, "a;b");
}

}  // namespace
