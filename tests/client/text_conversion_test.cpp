/*
 * Checks Utf8ToUtf16 and Utf16ToUtf8 against the same fixed pairs in both directions, then gives
 * each an ill-formed unit, which has to turn into one U+FFFD while the text after it is kept.
 */
#include "client/TextConversion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextConversion, RoundTripsEveryPlaneAndKeepsZeroUnits) {
  const struct {
    const char* name;
    // Both strings carry their own length, so a zero unit inside takes part in the comparison.
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"empty", "", u""},
      {"ASCII", "Mail", u"Mail"},
      {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
      {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
      {"surrogate pair", "\xF0\x9F\x93\xA7", u"\U0001F4E7"},
      {"zero inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(TextConversion, IllFormedInputBecomesReplacementCharacters) {
  EXPECT_EQ(Utf8ToUtf16("a\x80z"), u"a\uFFFDz");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800') + u"z"), "\xEF\xBF\xBDz");
}

}  // namespace
