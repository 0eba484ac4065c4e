#include "text/Utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using postern::text::Utf16ToUtf8;
using postern::text::Utf16ToUtf8Replacing;
using postern::text::Utf8ToUtf16;
using postern::text::Utf8ToUtf16Replacing;

// Well-formed text at the edges of each encoding length, both ways.
TEST(Utf, WellFormedEdgesRoundTrip) {
  const struct {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"empty", "", u""},
      {"zero inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"last one-byte", "\x7F", u"\u007F"},
      {"first two-byte", "\xC2\x80", u"\u0080"},
      {"last two-byte", "\xDF\xBF", u"\u07FF"},
      {"first three-byte", "\xE0\xA0\x80", u"\u0800"},
      {"before the surrogates", "\xED\x9F\xBF", u"\uD7FF"},
      {"after the surrogates", "\xEE\x80\x80", u"\uE000"},
      {"replacement character itself", "\xEF\xBF\xBD", u"\uFFFD"},
      {"last three-byte", "\xEF\xBF\xBF", u"\uFFFF"},
      {"first four-byte", "\xF0\x90\x80\x80", u"\U00010000"},
      {"last scalar value", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"mixed", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x93\xA7", u"Gr\u00FC\u00DF \u20AC \U0001F4E7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(Utf8ToUtf16Replacing(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8Replacing(c.utf16), c.utf8);
  }
}

// Each class of ill-formed UTF-8: the strict form gives nothing, the replacing
// form one U+FFFD per maximal ill-formed subpart, and never the character an
// overlong or surrogate form seems to spell.
TEST(Utf, IllFormedUtf8IsRefusedOrReplacedPerMaximalSubpart) {
  const struct {
    const char* name;
    std::string utf8;
    std::u16string replaced;
  } cases[] = {
      {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
      {"C0 and C1 begin nothing", "\xC0\x80\xC1\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong line break", "\xC0\x8A", u"\uFFFD\uFFFD"},
      {"overlong three-byte slash", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"low surrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB3\xA7", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 and up begin nothing", "\xF5\x80\xFE\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"five-byte form", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated two-byte at the end", "a\xC3", u"a\uFFFD"},
      {"truncated three-byte before ASCII", "\xE2\x82z", u"\uFFFDz"},
      {"truncated four-byte at the end", "\xF0\x9F\x93", u"\uFFFD"},
      {"truncated before another lead", "\xF0\x9F\xC3\xA9", u"\uFFFD\u00E9"},
      {"the standard's example", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", u"\uFFFD\uFFFD\uFFFD\uFFFDA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(postern::text::IsWellFormedUtf8(c.utf8));
    EXPECT_EQ(Utf8ToUtf16(c.utf8), std::nullopt);
    EXPECT_EQ(Utf8ToUtf16Replacing(c.utf8), c.replaced);
  }
}

// Unpaired surrogates in UTF-16: refused, or each one U+FFFD.
TEST(Utf, UnpairedSurrogatesAreRefusedOrReplaced) {
  const struct {
    const char* name;
    std::u16string utf16;
    std::string replaced;
  } cases[] = {
      {"lone high", u"a" + std::u16string(1, 0xD800) + u"z", "a\xEF\xBF\xBDz"},
      {"lone low", std::u16string(1, 0xDFFF), "\xEF\xBF\xBD"},
      {"high at the end", u"x" + std::u16string(1, 0xDBFF), "x\xEF\xBF\xBD"},
      {"reversed pair", std::u16string{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high before a pair", std::u16string{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(postern::text::IsWellFormedUtf16(c.utf16));
    EXPECT_EQ(Utf16ToUtf8(c.utf16), std::nullopt);
    EXPECT_EQ(Utf16ToUtf8Replacing(c.utf16), c.replaced);
  }
}

// What the step decoder reports is what a caller that walks text relies on:
// the units a character or an ill-formed subpart takes.
TEST(Utf, DecodeReportsTheUnitsTaken) {
  const postern::text::Decoded euro = postern::text::DecodeUtf8("\xE2\x82\xAC!", 0);
  EXPECT_EQ(euro.value, U'\u20AC');
  EXPECT_EQ(euro.length, 3u);
  EXPECT_TRUE(euro.wellFormed);
  const postern::text::Decoded cut = postern::text::DecodeUtf8("\xF0\x9F\x93!", 0);
  EXPECT_EQ(cut.value, postern::text::kReplacementCharacter);
  EXPECT_EQ(cut.length, 3u);
  EXPECT_FALSE(cut.wellFormed);
  const postern::text::Decoded pair = postern::text::DecodeUtf16(u"\U0001F4E7", 0);
  EXPECT_EQ(pair.value, U'\U0001F4E7');
  EXPECT_EQ(pair.length, 2u);
}

// A value that is no scalar value is written as U+FFFD, never as the bytes of
// a surrogate or of a sequence past U+10FFFF.
TEST(Utf, AppendWritesOnlyScalarValues) {
  for (char32_t value : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(static_cast<unsigned>(value));
    std::string utf8;
    postern::text::AppendUtf8(utf8, value);
    EXPECT_EQ(utf8, "\xEF\xBF\xBD");
    std::u16string utf16;
    postern::text::AppendUtf16(utf16, value);
    EXPECT_EQ(utf16, u"\uFFFD");
  }
}

}  // namespace
