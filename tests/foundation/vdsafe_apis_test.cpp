/*
 * Checks the bounded string functions by their return value, the bytes they leave in the
 * destination and the report they print to stdout, which the tests capture and compare. Truncation
 * and bad parameters are kept apart: a cut copy still returns 0 and reports, while a null source
 * or destination returns -1. DuplicateNarrowText comes last because its null case is recognised by
 * the reports of the length and copy functions.
 */
#include "foundation/VDSafeAPIs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Expected report when no file or line is given, hence "(null)" and 0. Two results joined together
// match two failures printed within one capture.
std::string reportOf(const char* function, const char* expression) {
  return std::string("Invalid parameter detected in function ") + function + ". File: (null) Line: 0\n" +
         "Expression: " + expression + "\n";
}

TEST(VDSafeAPIs, ReportHasTwoLines) {
  testing::internal::CaptureStdout();
  // The UTF-16 arguments come out as narrow text, and the final 0 does not appear in the output.
  VDReportInvalidParameter(u"x != NULL", u"caller", u"file.cpp", 12, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Invalid parameter detected in function caller. File: file.cpp Line: 12\nExpression: x != NULL\n");
}

TEST(VDSafeAPIs, BoundedLength) {
  // The terminator of this text sits at index 260, outside a bound of 260, so a text exactly as
  // long as the bound is already reported as too long.
  const std::string exactly260(260, 'a');
  struct Case {
    const char* text;
    size_t maxSize;
    size_t expected;
    std::string report;
  };
  const Case cases[] = {
      {"abc", 260, 3, ""},
      {"", 260, 0, ""},
      {exactly260.c_str(), 260, 260, reportOf("VDstrnlen_safe", "String greater than maxSize")},
      {"abcdef", 3, 3, reportOf("VDstrnlen_safe", "String greater than maxSize")},
      {nullptr, 260, 0, reportOf("VDstrnlen_safe", "Bad parameter")},
  };
  for (const Case& c : cases) {
    // Null gets a label of its own because strlen must not be called on it.
    SCOPED_TRACE(c.text == nullptr ? "null" : std::to_string(std::strlen(c.text)) + " bytes");
    testing::internal::CaptureStdout();
    EXPECT_EQ(VDstrnlen_safe(c.text, c.maxSize), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.report);
  }
}

TEST(VDSafeAPIs, BoundedCopies) {
  struct Case {
    const char* what;
    bool counted;  // VDstrncpy_safe with `count`, else VDstrcpy_safe
    // Includes the terminator, so a size of 4 has room for three characters.
    size_t size;
    const char* source;
    // Ignored when counted is false.
    size_t count;
    int expectedResult;
    std::string expectedText;
    std::string report;
  };
  const char* tooSmall = "Destination too small";
  // With size 4 and source "abcdef", a count of 10 and a count of 3 both leave "abc". Only the
  // count of 10 is reported, because it asked for more than the three characters of room; stopping
  // at the requested count is not a truncation.
  const Case cases[] = {
      {"fits", false, 8, "abc", 0, 0, "abc", ""},
      {"fits exactly", false, 4, "abc", 0, 0, "abc", ""},
      {"cut", false, 4, "abcdef", 0, 0, "abc", reportOf("VDstrcpy_safe", tooSmall)},
      {"one byte of room", false, 1, "abc", 0, 0, "", reportOf("VDstrcpy_safe", tooSmall)},
      {"null source", false, 8, nullptr, 0, -1, "", reportOf("VDstrcpy_safe", "Bad parameter")},
      {"count shorter than the text", true, 260, "abcdef", 2, 0, "ab", ""},
      {"count longer than the text", true, 260, "ab", 10, 0, "ab", ""},
      {"count 0", true, 260, "ab", 0, 0, "", ""},
      {"count cut by the room", true, 4, "abcdef", 10, 0, "abc", reportOf("VDstrncpy_safe", tooSmall)},
      {"count equal to the room", true, 4, "abcdef", 3, 0, "abc", ""},
      {"null source, counted", true, 8, nullptr, 2, -1, "", reportOf("VDstrncpy_safe", "Bad parameter")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One byte more than the largest size in the table, so that destination[c.size] is a valid
    // guard byte even for 260.
    char destination[261];
    std::memset(destination, 'x', sizeof destination);
    testing::internal::CaptureStdout();
    // The result is held until the capture has ended, because gtest prints its own failures to
    // stdout and they would mix with the report.
    int result = c.counted ? VDstrncpy_safe(destination, c.size, c.source, c.count)
                           : VDstrcpy_safe(destination, c.size, c.source);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.report);
    EXPECT_EQ(result, c.expectedResult);
    EXPECT_EQ(std::string(destination), c.expectedText);
    // Nothing is written at or beyond the destination size.
    EXPECT_EQ(destination[c.size], 'x');
  }
}

TEST(VDSafeAPIs, NullDestinationsAndEmptyBuffers) {
  char destination[4] = {'x', 'x', 'x', 'x'};
  testing::internal::CaptureStdout();
  EXPECT_EQ(VDstrncpy_safe(nullptr, 4, "a", 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), reportOf("VDstrncpy_safe", "Bad parameter"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(VDstrcpy_safe(nullptr, 4, "a"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), reportOf("VDstrcpy_safe", "Bad parameter"));

  // A zero-sized destination has no room even for a terminator: nothing is written.
  testing::internal::CaptureStdout();
  // Returns 0 like any other cut copy, although the destination holds no terminated string
  // afterwards. Both calls share one capture, so their reports are expected in call order.
  EXPECT_EQ(VDstrcpy_safe(destination, 0, "abc"), 0);
  EXPECT_EQ(VDstrncpy_safe(destination, 0, "abc", 2), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            reportOf("VDstrcpy_safe", "Destination too small") + reportOf("VDstrncpy_safe", "Destination too small"));
  EXPECT_EQ(destination[0], 'x');

  // A null source stays a failure even when there is no room to write into.
  testing::internal::CaptureStdout();
  // The null check takes precedence over the size check: the result is -1 with "Bad parameter",
  // not 0 with "Destination too small".
  EXPECT_EQ(VDstrcpy_safe(destination, 0, nullptr), -1);
  EXPECT_EQ(VDstrncpy_safe(destination, 0, nullptr, 2), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            reportOf("VDstrcpy_safe", "Bad parameter") + reportOf("VDstrncpy_safe", "Bad parameter"));
  EXPECT_EQ(destination[0], 'x');
}

TEST(VDSafeAPIs, DuplicateNarrowText) {
  // The last text is UTF-8 with a two-byte final character: five bytes for four characters, so a
  // copy sized by characters would come out short.
  for (const char* text : {"", "abc", "caf\xC3\xA9"}) {
    SCOPED_TRACE(text);
    testing::internal::CaptureStdout();
    char* copy = DuplicateNarrowText(text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    // The copy belongs to the caller and is released with free, not delete.
    std::free(copy);
  }
  testing::internal::CaptureStdout();
  char* copy = DuplicateNarrowText(nullptr);
  // The order of the reports shows that the length is taken first and the copy made second, each
  // rejecting the null. The caller still gets an empty string that it must free, not a null
  // pointer.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            reportOf("VDstrnlen_safe", "Bad parameter") + reportOf("VDstrcpy_safe", "Bad parameter"));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "");
  std::free(copy);
}

}  // namespace
