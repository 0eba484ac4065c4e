/*
 * Pins down the contract of a string class that keeps its text in a narrow or a wide buffer,
 * beside a tag that says whether it reads as ANSI, UTF-8, UTF-16 or nothing yet. Accessors convert
 * in place, so an innocent-looking read can replace the buffer and change tag, length and the
 * meaning of positions. The tests therefore care about the order of calls: they read the tag
 * first, then the text, then the length. Small helpers read bytes without converting, convert a
 * throwaway copy, or build ANSI-tagged text that would be detected as UTF-8.
 */
#include "foundation/EncodedString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "foundation/Exceptions.h"
#include "platform/crt.h"

namespace {

using E = CEncodedString;

// The current narrow bytes (length units) without converting.
std::string bytes(CEncodedString& s) {
  // The tag picks the accessor that has nothing to convert. A UTF-16 string does not belong here:
  // asAnsi would convert it, and the tag check below would fail.
  int32_t tag = s.encoding();
  const char* text = tag == E::EncodingUtf8 ? s.asUtf8() : s.asAnsi();
  // The explicit length keeps bytes behind an embedded zero, so C3 A9 00 FF comes back as four
  // bytes and not two.
  std::string result(text, s.length());
  EXPECT_EQ(s.encoding(), tag) << "reading the bytes must not have changed a narrow tag";
  return result;
}

// Taken by value so that the conversion lands on the copy and the caller's tag and buffer stay as
// they were. The length is read after asUtf8 because converting changes it: E9 is one ANSI byte
// but two UTF-8 bytes.
std::string utf8(CEncodedString s) {
  const char* text = s.asUtf8();
  return std::string(text, s.length());
}

// FF cannot occur in UTF-8, so one such byte at the end makes detection choose ANSI for the whole
// source. For C3 A9 the source is C3 A9 FF, and cutting it back to two bytes drops the FF but not
// the tag. The text must hold no zero byte, since the source is built from a terminated string.
E ansiTagged(const char* text, int32_t length) {
  // Substring keeps the source's tag, so this yields ANSI-tagged bytes that detection would call UTF-8.
  E source(std::string(text, static_cast<size_t>(length)).append("\xFF").c_str());
  EXPECT_EQ(source.encoding(), E::EncodingAnsi);
  return source.substring(0, length);
}

// The text is copied into the result before the full expression ends, so no pointer into the
// message outlives it.
std::string messageOf(QXException& e) { return e.getMessage().asUtf8(); }

TEST(EncodedString, EmptyStrings) {
  E none;
  EXPECT_EQ(none.encoding(), E::EncodingNone);
  EXPECT_EQ(none.length(), 0u);
  EXPECT_FALSE(none.hasNarrowBuffer());
  EXPECT_FALSE(none.hasWideBuffer());
  // A null pointer counts as no text at all: no tag and no buffer, unlike "" below, which gets
  // both.
  E fromNull(nullptr);
  EXPECT_EQ(fromNull.encoding(), E::EncodingNone);
  EXPECT_FALSE(fromNull.hasNarrowBuffer());

  E fromEmpty("");
  EXPECT_EQ(fromEmpty.encoding(), E::EncodingAnsi);
  EXPECT_EQ(fromEmpty.length(), 0u);
  EXPECT_TRUE(fromEmpty.hasNarrowBuffer());
  // Capacity counts the terminator, so zero characters still take one byte.
  EXPECT_EQ(fromEmpty.narrowCapacity(), 1u);

  // Accessors of an empty string return an empty text and still change the tag.
  EXPECT_STREQ(none.asUtf8(), "");
  EXPECT_EQ(none.encoding(), E::EncodingUtf8);
  EXPECT_EQ(none.asWide()[0], 0);
  EXPECT_EQ(none.encoding(), E::EncodingUtf16);
  // Clearing drops the tag too, even though the accessors above had moved it on to UTF-16.
  none.clear();
  EXPECT_EQ(none.encoding(), E::EncodingNone);
}

TEST(EncodedString, DetectsTheEncodingOfNarrowText) {
  struct Case {
    std::string text;
    int32_t expected;
  };
  // A lead byte announces how many continuation bytes (80 to BF) must follow. C3 wants one: C3 A9
  // passes, C3 alone is cut short, and C3 41 fails because 41 is no continuation byte. One bad
  // byte decides for the whole text, as in C3 A9 FE. Pure seven-bit text would fit both readings
  // and is tagged ANSI.
  const Case cases[] = {
      {"abc", E::EncodingAnsi},
      {"\xC3\xA9", E::EncodingUtf8},
      {"\xE9", E::EncodingAnsi},
      {"\xC3", E::EncodingAnsi},
      {"\xF8\x88\x80\x80\x80", E::EncodingUtf8},  // structure only: a five-byte form passes
      {"\xED\xA0\x80", E::EncodingUtf8},          // and so does a surrogate
      {"a\xC3\xA9"
       "b\xE2\x82\xAC",
       E::EncodingUtf8},
      {"\x80", E::EncodingAnsi},
      {"\xC3\xA9\xFE", E::EncodingAnsi},
      {"\xC3\x41", E::EncodingAnsi},
      // Long seven-bit runs around, and cut by, what decides it.
      {"abcdefghijklmnop\xC3\xA9qrstuvwxyz0123", E::EncodingUtf8},
      {"abcdefghijklmnop\xE9qrstuvwxyz0123", E::EncodingAnsi},
      {"abcdefg\xC3\xA9hijklmnopqrstuvwxyz", E::EncodingUtf8},
      {"abcdefghijklmno\xC3", E::EncodingAnsi},
      {"abcdefghijklmnopqrstuvwxyz0123456", E::EncodingAnsi},
      // Only the bytes before the first zero byte count; the length covers them all.
      {std::string("\xC3\xA9\0\xFF", 4), E::EncodingUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // The length is passed explicitly because the last row holds a zero byte, where a terminated
    // read would stop after two bytes.
    E s(c.text.data(), static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(s.encoding(), c.expected);
    EXPECT_EQ(s.length(), c.text.size());
    EXPECT_EQ(bytes(s), c.text);
  }
  // With a length the source need not be terminated.
  E cut("abcdef", 3);
  // The literal goes on with "def", so "abc" can only come out if the string stores its own
  // terminator after the third byte.
  EXPECT_STREQ(cut.asAnsi(), "abc");
}

TEST(EncodedString, ConvertsInPlace) {
  E ansi("\xE9\x80");
  // Runs on a copy, so the next line still starts from the ANSI bytes. E9 becomes two bytes and
  // 80, read as the euro sign U+20AC, becomes three, which gives the length of 5 below.
  EXPECT_EQ(utf8(ansi), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_STREQ(ansi.asUtf8(), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(ansi.length(), 5u);
  EXPECT_EQ(ansi.encoding(), E::EncodingUtf8);
  EXPECT_EQ(std::u16string(ansi.asWide()), u"\u00E9\u20AC");
  EXPECT_EQ(ansi.length(), 2u);
  // Only the form last asked for is kept; pointers obtained from the earlier narrow form are no
  // longer usable.
  EXPECT_FALSE(ansi.hasNarrowBuffer());
  EXPECT_STREQ(ansi.asAnsi(), "\xE9\x80");
  EXPECT_EQ(ansi.length(), 2u);
  EXPECT_FALSE(ansi.hasWideBuffer());

  E abc("abc");
  abc.asWide();
  EXPECT_STREQ(abc.asAnsi(), "abc");
  EXPECT_EQ(abc.encoding(), E::EncodingAnsi);
  EXPECT_EQ(abc.length(), 3u);
  EXPECT_FALSE(abc.hasWideBuffer());

  // ANSI bytes that already read as UTF-8 are relabelled, not converted.
  E relabelled = ansiTagged("\xC3\xA9", 2);
  // A real conversion would read C3 and A9 as two ANSI characters and give C3 83 C2 A9, four
  // bytes. The length of 2 shows that this did not happen.
  EXPECT_STREQ(relabelled.asUtf8(), "\xC3\xA9");
  EXPECT_EQ(relabelled.length(), 2u);

  E wide = E::fromWide(u"a\u4E2D\xD83D\xDE00");
  EXPECT_EQ(wide.encoding(), E::EncodingUtf16);
  // Four units make three characters, as the last two are a surrogate pair. In UTF-8 they take 1 +
  // 3 + 4 = 8 bytes.
  EXPECT_EQ(wide.length(), 4u);
  EXPECT_STREQ(wide.asUtf8(), "a\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(wide.length(), 8u);
  // Starts from the UTF-8 form left by the call above. A character without an ANSI equivalent
  // becomes one question mark, and the surrogate pair counts as one character, hence three bytes
  // and not four.
  EXPECT_STREQ(wide.asAnsi(), "a??");
  EXPECT_EQ(wide.length(), 3u);

  E utf8Source("\xC3\xA9");
  EXPECT_STREQ(utf8Source.asAnsi(), "\xE9");
  EXPECT_EQ(utf8Source.length(), 1u);

  // The same byte given to the plain constructor is tagged ANSI; here the result is already
  // converted and tagged UTF-8.
  EXPECT_EQ(E::utf8FromText("\xE9").encoding(), E::EncodingUtf8);
  EXPECT_EQ(utf8(E::utf8FromText("\xE9")), "\xC3\xA9");
  E copied = E::utf8Copy(E::fromWide(u"\u00E9"));
  EXPECT_EQ(copied.encoding(), E::EncodingUtf8);
  EXPECT_EQ(bytes(copied), "\xC3\xA9");
}

TEST(EncodedString, CopiesAreDeep) {
  E original("abc");
  E copy(original);
  // Changes the copy in both content and form, so a buffer shared with the original would show up
  // in the next check.
  copy.appendChar(u'd');
  EXPECT_STREQ(original.asAnsi(), "abc");
  EXPECT_EQ(std::u16string(copy.asWide()), u"abcd");

  E wide = E::fromWide(u"xy");
  E assigned;
  assigned = wide;
  EXPECT_EQ(assigned.encoding(), E::EncodingUtf16);
  EXPECT_EQ(std::u16string(assigned.asWide()), u"xy");
  const E& same = assigned;  // self-assignment, through a reference so that compilers do not flag it
  assigned = same;
  // Assignment must not release the target's buffer before reading the source, since here they are
  // the same object.
  EXPECT_EQ(std::u16string(assigned.asWide()), u"xy");
  assigned = E();
  EXPECT_EQ(assigned.encoding(), E::EncodingNone);
  EXPECT_FALSE(assigned.hasWideBuffer());
}

TEST(EncodedString, MovesHandOverTheBuffersAndLeaveAnEmptyString) {
  E narrow("\xC3\xA9t\xC3\xA9");
  // The text is detected as UTF-8, so this call converts nothing and the pointer is the one the
  // string already holds. It must be taken before the move to be comparable afterwards.
  const char* text = narrow.asUtf8();
  E moved(std::move(narrow));
  EXPECT_EQ(moved.asUtf8(), text);  // the same buffer, not a copy
  EXPECT_EQ(moved.length(), 5u);
  EXPECT_EQ(moved.encoding(), E::EncodingUtf8);
  // Reading the source after the move is deliberate: it must be back in the state of a
  // default-constructed string.
  EXPECT_EQ(narrow.encoding(), E::EncodingNone);
  EXPECT_EQ(narrow.length(), 0u);
  EXPECT_FALSE(narrow.hasNarrowBuffer());

  E wide = E::fromWide(u"xyz");
  const char16_t* units = wide.asWide();
  moved = std::move(wide);
  EXPECT_EQ(moved.asWide(), units);
  EXPECT_EQ(moved.encoding(), E::EncodingUtf16);
  EXPECT_FALSE(moved.hasNarrowBuffer());  // the old text went
  EXPECT_FALSE(wide.hasWideBuffer());
  E& same = moved;  // self-move, through a reference so that compilers do not flag it
  // Releasing the old buffer first, or resetting the source last, would lose the text when both
  // sides are one object.
  moved = std::move(same);
  EXPECT_EQ(std::u16string(moved.asWide()), u"xyz");
}

TEST(EncodedString, AdoptedTextIsReadAsTheCopyingConstructorReadsIt) {
  const std::string cases[] = {
      "abc", "\xC3\xA9", "\xE9t\xE9", "", std::string("\xC3\xA9\0\xE9", 4), "abcdefghijklmnopqrstuvwxyz0123456789\xE9"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    // One more than the text for the terminator. The buffer is created zero-filled and
    // std::string::copy writes no terminator, so the last byte remains the zero that adoption
    // requires.
    const uint32_t size = static_cast<uint32_t>(text.size()) + 1;
    std::unique_ptr<char[]> buffer(new char[size]());
    text.copy(buffer.get(), text.size());
    const char* start = buffer.get();
    E adopted = E::adoptText(std::move(buffer), size);
    E copied(text.c_str());  // up to the first zero byte
    EXPECT_EQ(adopted.encoding(), copied.encoding());
    EXPECT_EQ(adopted.length(), copied.length());
    // The capacity is that of the whole block even when the text ends earlier: C3 A9 00 E9 with
    // its terminator gives a capacity of 5 and a length of 2.
    EXPECT_EQ(adopted.narrowCapacity(), size);
    // The accessor is chosen by the tag so that nothing is converted; equal pointers then prove
    // that the block was taken over and not copied.
    EXPECT_EQ(adopted.encoding() == E::EncodingUtf8 ? adopted.asUtf8() : adopted.asAnsi(), start);
    EXPECT_EQ(bytes(adopted), bytes(copied));

    // adoptAsUtf8 is adoptText then asUtf8; text that reads as UTF-8 keeps its buffer.
    std::unique_ptr<char[]> again(new char[size]());
    text.copy(again.get(), text.size());
    const char* againStart = again.get();
    E asUtf8 = E::adoptAsUtf8(std::move(again), size);
    E expected(text.c_str());
    expected.asUtf8();
    EXPECT_EQ(asUtf8.encoding(), E::EncodingUtf8);
    EXPECT_EQ(asUtf8.length(), expected.length());
    EXPECT_EQ(bytes(asUtf8), bytes(expected));
    // Asked of the copied string, which has the same bytes and tag as the adopted one. Texts with
    // a lone E9 give null here, because they need a conversion and so cannot stay in the adopted
    // block.
    if (copied.heldUtf8() != nullptr) {
      EXPECT_EQ(asUtf8.asUtf8(), againStart);
    }
  }
  std::unique_ptr<char[]> unterminated(new char[2]{'a', 'b'});
  // Neither of the two bytes is zero, so the text has no end inside the given size and adoption
  // refuses it.
  EXPECT_THROW(E::adoptText(std::move(unterminated), 2), QXException);
  std::unique_ptr<char[]> unterminatedToo(new char[2]{'a', 'b'});
  EXPECT_THROW(E::adoptAsUtf8(std::move(unterminatedToo), 2), QXException);
}

TEST(EncodedString, HeldUtf8IsWhatAsUtf8GivesWhenItNeedsNoConversion) {
  struct Case {
    const char* name;
    E text;
    bool held;
  };
  // The tag alone does not decide: ANSI-tagged bytes count as held when they already read as
  // UTF-8. In the row with the zero byte, the E9 lies behind the zero and has no say.
  Case cases[] = {
      {"none", E(), true},
      {"ASCII", E("abc"), true},
      {"UTF-8", E("\xC3\xA9"), true},
      {"ANSI that reads as UTF-8", ansiTagged("\xC3\xA9", 2), true},
      {"ANSI", E("\xE9t\xE9"), false},
      {"zero byte inside", E(std::string("a\0\xE9", 3).data(), 3), true},
      {"UTF-16", E::fromWide(u"\u00E9"), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t tag = c.text.encoding();
    const uint32_t length = c.text.length();
    const char* held = c.text.heldUtf8();
    EXPECT_EQ(held != nullptr, c.held);
    // Asking must leave the tag alone; only asUtf8 may relabel.
    EXPECT_EQ(c.text.encoding(), tag);
    if (held == nullptr) continue;
    // The same buffer and length: asUtf8 only relabels.
    EXPECT_EQ(c.text.asUtf8(), held);
    EXPECT_EQ(c.text.length(), length);
  }
  for (const char* text : {"abc", "\xC3\xA9", "\xE9", "\xC3", ""}) {
    SCOPED_TRACE(testing::PrintToString(text));
    // The pointer into the temporary is compared with null and then dropped, never read.
    const bool converts = E(text).heldUtf8() == nullptr;
    EXPECT_EQ(E::isUtf8Form(text, static_cast<uint32_t>(std::strlen(text))), !converts);
  }
  // A truncated sequence at the end of the range is not UTF-8, whatever follows.
  EXPECT_FALSE(E::isUtf8Form("\xC3\xA9", 1));
  // Up to the first zero, found in the same pass: the answer isUtf8Form gives
  // for the bytes before it, and where it is.
  const std::string block32(40, 'a');
  // The forty letters put the deciding bytes at offset 40, deep inside a long seven-bit run, so
  // code that skips such runs in blocks is covered as well. E2 82 followed by zero is a three-byte
  // sequence cut short by the end of the text, so it is not UTF-8.
  const std::string zeroCases[] = {"abc",
                                   std::string("ab\0\xE9", 4),
                                   std::string("\xC3\0\xA9", 3),
                                   std::string("\xC3\xA9\0", 3),
                                   "\xE9",
                                   block32 + std::string("\0", 1) + block32,
                                   block32 + "\xC3\xA9" + block32,
                                   block32 + std::string("\xE2\x82\0", 3) + block32,
                                   std::string("\0", 1),
                                   ""};
  for (const std::string& text : zeroCases) {
    SCOPED_TRACE(testing::PrintToString(text));
    const auto before = static_cast<uint32_t>(strnlen(text.data(), text.size()));
    // A value no row can produce, so a length that was never written cannot pass. It is checked
    // only for a positive answer; after a negative one callers should not rely on it.
    uint32_t length = 12345;
    const bool utf8 = E::isUtf8FormBeforeZero(text.data(), static_cast<uint32_t>(text.size()), length);
    EXPECT_EQ(utf8, E::isUtf8Form(text.data(), before));
    if (utf8) {
      EXPECT_EQ(length, before);
    }
  }
}

TEST(EncodedString, ASliceIsReadGrownConvertedAndFreedAsItsOwnText) {
  const std::string block = std::string("head&") + "\xC3\xA9t\xC3\xA9" + std::string("\0tail", 5);
  const auto size = static_cast<uint32_t>(block.size());
  // Adoption consumes the block, so each use needs a fresh one. The block has 15 bytes: five of
  // "head&", five of text, then a zero and "tail". The slice starts at 5 with length 5, which puts
  // its end on the zero at offset 10.
  const auto slice = [&] {
    std::unique_ptr<char[]> bytes(new char[size]);
    block.copy(bytes.get(), size);
    return E::adoptUtf8Slice(std::move(bytes), 5, 5, size);
  };
  E text = slice();
  EXPECT_EQ(text.encoding(), E::EncodingUtf8);
  EXPECT_EQ(bytes(text), "\xC3\xA9t\xC3\xA9");
  // Capacity is counted from the start of the slice to the end of the block: 15 - 5 = 10.
  EXPECT_EQ(text.narrowCapacity(), size - 5);
  E copy(text);
  E moved(std::move(text));
  EXPECT_EQ(bytes(moved), bytes(copy));
  // The text does not begin where the allocation begins, and only the start of the allocation may
  // be freed. Moving, appending, converting and clearing each have to respect that offset.
  moved.append(E("!"));
  EXPECT_EQ(bytes(moved), "\xC3\xA9t\xC3\xA9!");
  E wide = slice();
  EXPECT_EQ(std::u16string(wide.asWide()), u"\u00E9t\u00E9");
  E ansi = slice();
  EXPECT_STREQ(ansi.asAnsi(), "\xE9t\xE9");
  E cleared = slice();
  cleared.clear();
  EXPECT_TRUE(cleared.empty());
}

TEST(EncodedString, AppendRules) {
  struct Case {
    const char* what;
    E first;
    E second;
    int32_t expectedTag;
    std::string expected;
  };
  // UTF-16 on either side wins when both have text; otherwise UTF-8 wins over ANSI. An empty first
  // operand takes on the other's tag, and an empty second one changes nothing, whatever its own
  // tag. The expected text is given in UTF-8 for every row, so E9 shows up as C3 A9.
  const Case cases[] = {
      {"ANSI + ANSI", E("a"), E("b"), E::EncodingAnsi, "ab"},
      {"UTF-16 + UTF-16", E::fromWide(u"a"), E::fromWide(u"\u00E9"), E::EncodingUtf16, "a\xC3\xA9"},
      {"ANSI + UTF-8", E("a"), E("\xC3\xA9"), E::EncodingUtf8, "a\xC3\xA9"},
      {"UTF-8 + ANSI", E("\xC3\xA9"), E("\xE9"), E::EncodingUtf8, "\xC3\xA9\xC3\xA9"},
      {"UTF-16 + ANSI", E::fromWide(u"a"), E("b"), E::EncodingUtf16, "ab"},
      {"ANSI + UTF-16", E("\xE9"), E::fromWide(u"\u20AC"), E::EncodingUtf16, "\xC3\xA9\xE2\x82\xAC"},
      // The narrow side is classified afresh from its bytes.
      {"UTF-16 + UTF-8 bytes tagged ANSI", E::fromWide(u"a"), ansiTagged("\xC3\xA9", 2), E::EncodingUtf16, "a\xC3\xA9"},
      {"empty + UTF-8", E(), E("\xC3\xA9"), E::EncodingUtf8, "\xC3\xA9"},
      {"ANSI + empty", E("a"), E(), E::EncodingAnsi, "a"},
      {"ANSI + empty UTF-16", E("a"), E::fromWide(u""), E::EncodingAnsi, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // append changes its target, so it works on a copy and leaves the row intact for concat, which
    // must arrive at the same tag.
    E result(c.first);
    result.append(c.second);
    EXPECT_EQ(result.encoding(), c.expectedTag);
    EXPECT_EQ(utf8(result), c.expected);
    EXPECT_EQ(E::concat(c.first, c.second).encoding(), c.expectedTag);
  }

  E self("ab");
  // Source and target share a buffer that has to grow from two characters to four, so the old
  // bytes must stay readable until they are copied.
  self.append(self);
  EXPECT_STREQ(self.asAnsi(), "abab");

  E text("a=");
  // A length of -1 means up to the terminator, the same as leaving it out.
  text.appendText("1").appendText(";", -1);
  EXPECT_STREQ(text.asAnsi(), "a=1;");

  E chars("ab");
  // Appending a single character moves the string to UTF-16 first, so the length of 3 below counts
  // units, not bytes.
  chars.appendChar(u'\u20AC');
  EXPECT_EQ(chars.encoding(), E::EncodingUtf16);
  EXPECT_FALSE(chars.hasNarrowBuffer());
  EXPECT_EQ(chars.length(), 3u);
  EXPECT_EQ(std::u16string(chars.asWide()), u"ab\u20AC");
}

TEST(EncodedString, Compare) {
  struct Case {
    E left;
    E right;
    int expectedSign;
  };
  // A prefix sorts before the longer text, and case counts: 'S' is 53 and 'b' is 62, so
  // "ShowAddressBook" comes first. Operands with different tags are compared by the text they
  // stand for, which makes ANSI E9 equal to U+00E9.
  const Case cases[] = {
      {E("ab"), E("abc"), -1},
      {E("abc"), E("ab"), 1},
      {E("to"), E::utf8FromText("to"), 0},
      {E(), E(), 0},
      {E(), E("a"), -1},
      {E("a"), E(), 1},
      {E("ShowAddressBook"), E("bcc"), -1},
      {E("\xE9"), E::fromWide(u"\u00E9"), 0},
      {E::fromWide(u"b"), E("a"), 1},
      // UTF-16 units compare as little-endian byte pairs: 00 01 sorts before FF 00.
      {E::fromWide(u"\u0100"), E::fromWide(u"\u00FF"), -1},
      // Only the text before a zero unit takes part.
      {E("ab\0cd", 5), E("ab"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(utf8(c.left)) + " vs " + testing::PrintToString(utf8(c.right)));
    int result = c.left.compare(c.right);
    // Reduces the result to -1, 0 or 1, as only its sign is part of the contract.
    EXPECT_EQ((result > 0) - (result < 0), c.expectedSign);
  }

  E left("abc");
  E right = E::fromWide(u"abd");
  EXPECT_LT(left.compare(right), 0);
  // Starts at 0 and takes two units, so "ab" meets "ab" and the differing third letter is left
  // out.
  EXPECT_EQ(left.compare(right, 0, 2), 0);
  EXPECT_EQ(E("xabc").compare(E("abc"), 1), 0);
  // Neither operand is converted.
  EXPECT_EQ(left.encoding(), E::EncodingAnsi);
  EXPECT_EQ(right.encoding(), E::EncodingUtf16);

  // A start equal to the length is still valid and leaves an empty text, which sorts before "a".
  // One further, at 4, it throws.
  EXPECT_LT(left.compare(E("a"), 3), 0);
  try {
    left.compare(E("a"), 4);
    ADD_FAILURE() << "a start beyond the text must throw";
  } catch (QXException& e) {
    EXPECT_EQ(messageOf(e), "Invalid start position");
  }
}

TEST(EncodedString, FindAndFindChar) {
  E text("a=1&b=2");
  EXPECT_EQ(text.find(E("&")), 3u);
  EXPECT_EQ(text.find(E("=")), 1u);
  EXPECT_EQ(text.find(E("="), 2), 5u);
  EXPECT_EQ(text.find(E("x")), E::npos);
  // An empty needle is found at the start position itself.
  EXPECT_EQ(text.find(E(""), 2), 2u);
  EXPECT_EQ(text.find(E("&"), text.length()), E::npos);
  EXPECT_EQ(text.encoding(), E::EncodingAnsi);

  text.asWide();
  EXPECT_EQ(text.find(E("&")), 3u);  // a needle of another tag
  // The text has 7 units, so this start lies beyond it. find reports no match there, whereas
  // compare throws.
  EXPECT_EQ(text.find(E("&"), 8), E::npos);

  E ansi("a=1&b=2");
  // A UTF-16 needle converts the searched string as well, so a search can invalidate pointers
  // taken before it.
  EXPECT_EQ(ansi.find(E::fromWide(u"b")), 4u);
  EXPECT_EQ(ansi.encoding(), E::EncodingUtf16);

  // Positions count units of the form held after the search.
  E mixed("\xC3\xA9&x");
  // In bytes the ampersand follows C3 A9 and is at 2. The UTF-16 needle below turns the same text
  // into units, where it is at 1, so a position must not be carried over a change of form.
  EXPECT_EQ(mixed.find(E::utf8FromText("&")), 2u);
  EXPECT_EQ(mixed.find(E::fromWide(u"&")), 1u);

  E chars("a=1&b=2");
  EXPECT_EQ(chars.findChar(u'='), 1u);
  EXPECT_EQ(chars.findChar(u'=', 2), 5u);
  EXPECT_EQ(chars.findChar(u'=', 7), E::npos);
  EXPECT_EQ(chars.findChar(u'z'), E::npos);
  EXPECT_EQ(chars.encoding(), E::EncodingUtf16);
  E empty;
  EXPECT_EQ(empty.findChar(u'a'), E::npos);
  // Without text there is nothing to search, and the string is not converted either, unlike the
  // one above.
  EXPECT_EQ(empty.encoding(), E::EncodingNone);
}

TEST(EncodedString, SubstringAndCharAt) {
  struct Case {
    uint32_t start;
    int32_t count;
    std::string expected;
  };
  // A negative count means up to the end, and a count that is too large is clipped. A start at or
  // past the end gives an empty text and no error.
  const Case cases[] = {
      {2, -1, "cdef"}, {2, 100, "cdef"}, {0, 6, "abcdef"}, {1, 2, "bc"}, {6, 1, ""}, {7, 1, ""}, {0, 0, ""},
  };
  E source("abcdef");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ", " + std::to_string(c.count));
    E part = source.substring(c.start, c.count);
    EXPECT_EQ(part.encoding(), E::EncodingAnsi);
    EXPECT_EQ(part.length(), c.expected.size());
    EXPECT_EQ(bytes(part), c.expected);
  }
  E wide = E::fromWide(u"x\u20ACy");
  E wideTail = wide.substring(1);
  EXPECT_EQ(wideTail.encoding(), E::EncodingUtf16);
  EXPECT_EQ(std::u16string(wideTail.asWide()), u"\u20ACy");

  E chars("abc");
  // Indexes count UTF-16 units, so the string is converted before the character is read.
  EXPECT_EQ(chars.charAt(1), u'b');
  EXPECT_EQ(chars.encoding(), E::EncodingUtf16);
  try {
    chars.charAt(3);
    ADD_FAILURE() << "an index at the length must throw";
  } catch (QXException& e) {
    EXPECT_EQ(messageOf(e), "index out of bounds");
  }
}

TEST(EncodedString, FormatGrowsByDoubling) {
  E number;
  EXPECT_EQ(number.format(E("%ld"), int32_t{-42}), 3u);
  EXPECT_EQ(std::u16string(number.asWide()), u"-42");
  // The first attempt uses 32 units, however short the result is.
  EXPECT_EQ(number.wideCapacity(), 32u);

  // 40 units do not fit 32: the formatter runs again, with the same arguments, into 64.
  E longer("abc");
  E pattern("%ls-%d-%%%02x");
  const char16_t* part = u"012345678901234567890123456789";  // 30 units
  // 30 units of text, a dash, five digits, a dash, a percent sign and "e9" add up to 40, and the
  // terminator makes 41, which needs the 64.
  EXPECT_EQ(longer.format(pattern, part, 12345, 0xe9u), 40u);
  EXPECT_EQ(longer.length(), 40u);
  EXPECT_EQ(longer.wideCapacity(), 64u);
  EXPECT_EQ(longer.encoding(), E::EncodingUtf16);
  EXPECT_FALSE(longer.hasNarrowBuffer());
  EXPECT_EQ(std::u16string(longer.asWide()), std::u16string(part) + u"-12345-%e9");

  // The format may be the string itself.
  E self("%d");
  // The pattern has to be read in full before the result replaces the buffer it lives in.
  self.format(self, 7);
  EXPECT_EQ(std::u16string(self.asWide()), u"7");

  // A format the formatter refuses gives an empty text instead of growing forever.
  _set_invalid_parameter_handler(SilentInvalidParameterHandler);
  E refused;
  // With the silent handler installed, the bad format comes back as a failure instead of ending
  // the process. That failure must not be taken for a buffer that is too small.
  EXPECT_EQ(refused.format(E("%q"), 1), 0u);
  EXPECT_EQ(refused.asWide()[0], 0);
}

TEST(EncodedString, Scan) {
  struct Case {
    E text;
    const char* format;
    int expectedResult;
    uint32_t expectedValue;
  };
  // In "%ul" the scanner reads %u and then expects a literal 'l'. Its absence does not lower the
  // count, since the number is already stored. A mismatch gives 0, and input that ends before any
  // conversion gives -1.
  const Case cases[] = {
      {E("123"), "%ul", 1, 123},
      {E::fromWide(u"  42"), "%d", 1, 42},
      {E("abc"), "%ul", 0, 7},
      {E(), "%d", -1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    E text(c.text);
    // The 7 shows whether scan wrote anything: it must survive the rows in which no conversion
    // succeeds.
    uint32_t value = 7;
    EXPECT_EQ(text.scan(E(c.format), &value), c.expectedResult);
    EXPECT_EQ(value, c.expectedValue);
    EXPECT_EQ(text.encoding(), E::EncodingUtf16);
  }
}

TEST(EncodedString, ReserveAndGrowth) {
  E empty;
  empty.reserve(10);
  // A string without a tag has to settle on a form before it can own a buffer, and it settles on
  // UTF-16. One that already has text keeps its form, as below.
  EXPECT_EQ(empty.encoding(), E::EncodingUtf16);
  EXPECT_EQ(empty.wideCapacity(), 10u);
  EXPECT_EQ(empty.length(), 0u);

  E narrow("ab");
  narrow.reserve(10);
  EXPECT_EQ(narrow.encoding(), E::EncodingAnsi);
  EXPECT_EQ(narrow.narrowCapacity(), 10u);
  EXPECT_STREQ(narrow.asAnsi(), "ab");
  narrow.reserve(4);  // a large enough buffer is reused
  EXPECT_EQ(narrow.narrowCapacity(), 10u);

  // Growth takes the larger of the need and twice the old capacity.
  E units;
  units.reserve(4);
  for (char16_t c : std::u16string(u"abcd")) units.appendChar(c);
  // Four units and the terminator need 5, twice the old capacity is 8, so 8 wins. In the next step
  // the request for 100 beats twice 8.
  EXPECT_EQ(units.wideCapacity(), 8u);
  units.reserve(100);
  EXPECT_EQ(units.wideCapacity(), 100u);
  const char16_t* text = units.asWide();
  EXPECT_EQ(std::u16string(text), u"abcd");
  // Starts at the length, so the terminator is checked along with the unused space.
  for (uint32_t i = units.length(); i < units.wideCapacity(); ++i) {
    ASSERT_EQ(text[i], 0) << "grown space must be zero-filled, unit " << i;
  }

  E appended("ab");  // capacity 3
  appended.append(E("cd"));
  // Four characters and the terminator need 5, and doubling 3 gives 6.
  EXPECT_EQ(appended.narrowCapacity(), 6u);
  EXPECT_STREQ(appended.asAnsi(), "abcd");
}

TEST(EncodedString, BoundedCopiesRunUnderTheSilentHandler) {
  _set_invalid_parameter_handler(nullptr);
  // The handler was just set to null, so building a string with text must be what installs the
  // silent one.
  E copied("abc");
  EXPECT_EQ(_get_invalid_parameter_handler(), &SilentInvalidParameterHandler);

  // What a refused copy meets: an error code, a zeroed destination, and a process that goes on.
  char destination[4] = {'x', 'x', 'x', 'x'};
  // Four bytes do not fit a stated size of 2, so nothing is copied and just those two bytes are
  // zeroed. The array is larger than stated, which lets the third byte show that the stated limit
  // was kept. This relies on the handler installed above.
  EXPECT_EQ(memcpy_s(destination, 2, "abcd", 4), ERANGE_CRT);
  EXPECT_EQ(destination[0], 0);
  EXPECT_EQ(destination[1], 0);
  EXPECT_EQ(destination[2], 'x');
  EXPECT_STREQ(copied.asAnsi(), "abc");
}

}  // namespace
