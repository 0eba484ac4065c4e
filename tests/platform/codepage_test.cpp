/*
 * Checks the code page conversions in both directions against fixed byte and UTF-16 pairs, for
 * Windows-1252 as the ANSI page and for UTF-8. Two helpers run the usual sequence of a size query,
 * an allocation and the conversion, and return the result together with the last error.
 * Table-driven tests feed them; the error cases call the functions directly, because they need
 * arguments the helpers would not pass.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/error.h"

namespace {

// Outcome of one decode. On failure result is 0, text is empty and error holds the code from the
// size query.
struct Decoded {
  int result;
  DWORD error;
  std::u16string text;
};

// Converts in two passes and expects both to report the same length. With terminated set, the
// length goes in as -1, so the function finds the end itself and the terminator becomes part of
// the output.
Decoded toWide(UINT codePage, DWORD flags, const std::string& bytes, bool terminated = false) {
  // Cleared first so that an error left by an earlier call cannot be taken for this one's.
  SetLastError(0);
  int length = terminated ? -1 : static_cast<int>(bytes.size());
  int needed = MultiByteToWideChar(codePage, flags, bytes.c_str(), length, nullptr, 0);
  if (needed == 0) return {0, GetLastError(), {}};
  // Filled with a pattern instead of zeros, so a unit the conversion fails to write shows up in
  // the comparison.
  std::u16string text(static_cast<size_t>(needed), u'\xAAAA');
  int written = MultiByteToWideChar(codePage, flags, bytes.c_str(), length, text.data(), needed);
  EXPECT_EQ(written, needed) << "the size query and the conversion disagree";
  return {written, GetLastError(), text};
}

struct Encoded {
  int result;
  DWORD error;
  std::string bytes;
  BOOL usedDefault;
};

Encoded toNarrow(UINT codePage, DWORD flags, const std::u16string& text, const char* defaultChar = nullptr) {
  SetLastError(0);
  // Neither TRUE nor FALSE, so a 7 that comes back shows the flag was not written.
  BOOL used = 7;
  // UTF-8 refuses a used-default pointer with ERROR_INVALID_PARAMETER, so none is passed and used
  // keeps its 7.
  BOOL* usedOut = codePage == CP_UTF8 ? nullptr : &used;
  int length = static_cast<int>(text.size());
  int needed = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, defaultChar, usedOut);
  if (needed == 0) return {0, GetLastError(), {}, used};
  std::string bytes(static_cast<size_t>(needed), '\x55');
  int written = WideCharToMultiByte(codePage, flags, text.data(), length, bytes.data(), needed, defaultChar, usedOut);
  EXPECT_EQ(written, needed) << "the size query and the conversion disagree";
  return {written, GetLastError(), bytes, used};
}

TEST(CodePage, DecodesAnsiAndUtf8) {
  struct Case {
    UINT codePage;
    std::string bytes;
    std::u16string expected;
  };
  // The valid four-byte case F0 9F 98 80 is U+1F600: less 0x10000 that leaves 0xF600, whose upper
  // ten bits give D83D and lower ten DE00. Among the ill-formed ones, ED A0 80 would encode a
  // surrogate; ED cannot be followed by A0, so the three bytes fail one by one and give three
  // U+FFFD. In contrast, E2 82 is a valid start cut short and gives a single one.
  const Case cases[] = {
      {CP_ACP, "abc", u"abc"},
      {CP_ACP, "\x80\x9F\xE9\xFF", u"\u20AC\u0178\u00E9\u00FF"},
      // The five bytes Windows-1252 leaves undefined map to the C1 controls.
      {CP_ACP, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
      {CP_ACP, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {CP_UTF8, "\xC3\xA9", u"\u00E9"},
      {CP_UTF8, "\xE2\x82\xAC", u"\u20AC"},
      {CP_UTF8, "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {CP_UTF8, "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      // One U+FFFD per maximal ill-formed subpart.
      {CP_UTF8, "\x80", u"\uFFFD"},
      {CP_UTF8, "\xC3", u"\uFFFD"},
      // One case a line, "a" split from the hex escape before it.
      // clang-format off
      {CP_UTF8, "\xE2\x82" "a", u"\uFFFDa"},
      // clang-format on
      {CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD"},
      {CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {CP_UTF8, "\xF0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {CP_UTF8, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {CP_UTF8, "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {CP_UTF8, "\xFE\xFF", u"\uFFFD\uFFFD"},
      {CP_UTF8, "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", u"\uFFFD\uFFFD\uFFFD\uFFFDA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    Decoded d = toWide(c.codePage, 0, c.bytes);
    EXPECT_EQ(d.text, c.expected);
  }
}

TEST(CodePage, TerminatedSourceCountsTheTerminator) {
  // Three letters and the terminator make 4.
  Decoded ansi = toWide(CP_ACP, 0, "abc", true);
  EXPECT_EQ(ansi.result, 4);
  EXPECT_EQ(ansi.text, std::u16string(u"abc\0", 4));
  // A sequence cut by the terminator is ill-formed, the terminator itself survives.
  Decoded cut = toWide(CP_UTF8, 0, "a\xC3", true);
  EXPECT_EQ(cut.text, std::u16string(u"a\uFFFD\0", 3));

  char16_t wide[8];
  // U+00E9 takes two bytes in UTF-8, and the terminator counted because of the -1 makes three.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
  char narrow[8];
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, narrow, 8, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(narrow, 3), std::string("\xC3\xA9\0", 3));
  // Decoding up to the terminator brings back two units, the character and the zero.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, narrow, -1, wide, 8), 2);
  EXPECT_EQ(wide[0], u'\u00E9');
  EXPECT_EQ(wide[1], 0);
}

TEST(CodePage, EncodesUtf8AndAnsi) {
  struct Case {
    UINT codePage;
    std::u16string text;
    std::string expected;
    BOOL usedDefault;
  };
  // The UTF-8 rows expect 7 because the helper passes no flag for them. In D800 D800 DC00 the
  // first unit is unpaired and becomes EF BF BD, while the other two form U+10000, encoded as F0
  // 90 80 80. U+0080 has no ANSI byte, since 0x80 stands for the euro sign there, so the default
  // character replaces it and the flag is set.
  const Case cases[] = {
      {CP_UTF8, u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC", 7},
      {CP_UTF8, u"\xD83D\xDE00", "\xF0\x9F\x98\x80", 7},
      // Unpaired surrogates become U+FFFD.
      {CP_UTF8, u"\xD800", "\xEF\xBF\xBD", 7},
      // One case a line, "a" split from the hex escape before it.
      // clang-format off
      {CP_UTF8, u"\xDC00" "a", "\xEF\xBF\xBD" "a", 7},
      // clang-format on
      {CP_UTF8, u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80", 7},
      {CP_ACP, u"abc", "abc", FALSE},
      {CP_ACP, u"\u20AC\u00E9\u0178", "\x80\xE9\x9F", FALSE},
      {CP_ACP, u"\u0081\u009D", "\x81\x9D", FALSE},
      {CP_ACP, u"\u0080", "?", TRUE},
      {CP_ACP, u"a\u4E2Db", "a?b", TRUE},
      // A surrogate pair is one character that the code page cannot hold.
      {CP_ACP, u"\xD83D\xDE00", "?", TRUE},
      {CP_ACP, u"\xD800", "?", TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.expected)));
    Encoded e = toNarrow(c.codePage, 0, c.text);
    EXPECT_EQ(e.bytes, c.expected);
    EXPECT_EQ(e.usedDefault, c.usedDefault);
  }
  // A default character given by the caller replaces the usual question mark.
  EXPECT_EQ(toNarrow(CP_ACP, 0, u"\u4E2D", "*").bytes, "*");
}

// Shows that the ANSI mapping loses nothing: if two bytes decoded to one character, at least one
// of them would come back changed.
TEST(CodePage, EveryAnsiByteRoundTrips) {
  std::string all;
  // Starts at 1; an embedded zero byte is covered by the decode cases.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  Decoded wide = toWide(CP_ACP, 0, all);
  // One UTF-16 unit per byte; if this fails, the comparison after it would say little.
  ASSERT_EQ(wide.text.size(), all.size());
  Encoded back = toNarrow(CP_ACP, 0, wide.text);
  EXPECT_EQ(back.bytes, all);
  EXPECT_EQ(back.usedDefault, FALSE);
}

TEST(CodePage, ReportsErrors) {
  // Two units are deliberately too few: "abc" with its terminator needs four, and "a" followed by
  // U+00E9 needs three bytes in UTF-8. The lambdas below capture these locals by reference, so
  // they must stay in scope until the loop has run.
  char16_t wide[2];
  char narrow[2];
  BOOL used = FALSE;
  struct Case {
    const char* what;
    std::function<int()> call;
    DWORD expected;
  };
  const Case cases[] = {
      {"null source", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, nullptr, 0); },
       ERROR_INVALID_PARAMETER},
      {"zero source length", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, nullptr, 0); },
       ERROR_INVALID_PARAMETER},
      {"negative destination size", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", -1, wide, -1); },
       ERROR_INVALID_PARAMETER},
      {"null destination with a size", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", -1, nullptr, 2); },
       ERROR_INVALID_PARAMETER},
      {"unknown code page", [&] { return MultiByteToWideChar(437, 0, "a", -1, nullptr, 0); }, ERROR_INVALID_PARAMETER},
      {"unknown flag", [&] { return MultiByteToWideChar(CP_UTF8, 0x40, "a", -1, nullptr, 0); }, ERROR_INVALID_FLAGS},
      {"decode into too small a buffer", [&] { return MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 2); },
       ERROR_INSUFFICIENT_BUFFER},
      {"strict decode of ill-formed UTF-8",
       [&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\x80", -1, nullptr, 0); },
       ERROR_NO_UNICODE_TRANSLATION},
      {"strict encode of a lone surrogate",
       [&] { return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", -1, nullptr, 0, nullptr, nullptr); },
       ERROR_NO_UNICODE_TRANSLATION},
      {"used-default flag with UTF-8",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", -1, nullptr, 0, nullptr, &used); }, ERROR_INVALID_PARAMETER},
      {"encode into too small a buffer",
       [&] { return WideCharToMultiByte(CP_ACP, 0, u"abc", -1, narrow, 2, nullptr, nullptr); },
       ERROR_INSUFFICIENT_BUFFER},
      // A character is never split across the end of the buffer.
      {"multi-byte character at the end",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a\u00E9", 2, narrow, 2, nullptr, nullptr); },
       ERROR_INSUFFICIENT_BUFFER},
      {"strict flag with the ANSI code page",
       [&] { return WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, u"a", -1, nullptr, 0, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this reset a case could pass on the code left by the one before it, since
    // neighbouring cases often expect the same error.
    SetLastError(0);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(GetLastError(), c.expected);
  }
}

}  // namespace
