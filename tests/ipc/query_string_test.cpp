/*
 * Checks how CQueryString turns a name and its key-value entries into escaped text and back. Small
 * helpers build an object from plain strings and flatten it again into a list of UTF-8 pairs, so
 * results can be compared whatever encoding each string is held in. Parsing cases run through a
 * table of three entry points, which must agree on results and on errors. Serializing cases
 * compare the text form with the bytes written directly. The remaining tests cover who holds the
 * bytes of a long value, key lookup across encodings, and output that aliases its input.
 */
#include "ipc/QueryString.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Exceptions.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Works on a copy, because the argument is const and asUtf8 may convert the string it is called
// on. The length is read after that call, so it counts UTF-8 bytes.
std::string utf8(const CEncodedString& s) {
  CEncodedString copy(s);
  const char* text = copy.asUtf8();
  return std::string(text, copy.length());
}

// Follows the order in which params is walked, so comparing two lists checks the order of the keys
// as well as their values.
Entries entriesOf(const CQueryString& q) {
  Entries result;
  for (const auto& [key, value] : q.params) result.emplace_back(utf8(key), utf8(value));
  return result;
}

CQueryString make(const char* name, const Entries& entries) {
  CQueryString q;
  q.name = CEncodedString(name);
  for (const auto& [key, value] : entries) q.params[CEncodedString(key.c_str())] = CEncodedString(value.c_str());
  return q;
}

// serialize's text; the UTF-8 form written straight as bytes must be the same.
std::string serialized(const CQueryString& q) {
  CEncodedString text = q.serialize();
  EXPECT_EQ(text.encoding(), CEncodedString::EncodingUtf16);
  // Sized by serializedSize, so the comparison below also checks that size: one that is too large
  // would leave zero bytes at the end.
  std::string direct(q.serializedSize(), '\0');
  q.serializeUtf8(reinterpret_cast<unsigned char*>(direct.data()));
  EXPECT_EQ(direct, utf8(text));
  return utf8(text);
}

// The ways a payload is parsed, which must agree: as a CEncodedString of its
// bytes, in place, and taken over with the zero after it, as the broker parses
// a message.
void ParseString(CQueryString& q, const std::string& text) {
  // The length is passed along, so a text with a zero inside reaches the parser whole and the
  // parser itself decides where to stop.
  q.parse(CEncodedString(text.data(), static_cast<int32_t>(text.size())));
}
void ParseInPlace(CQueryString& q, const std::string& text) {
  q.parseText(text.data(), static_cast<uint32_t>(text.size()));
}
std::unique_ptr<char[]> Payload(const std::string& text) {
  // The parentheses zero the block, which leaves the terminator in place after the text is copied
  // in.
  std::unique_ptr<char[]> block(new char[text.size() + 1]());
  text.copy(block.get(), text.size());
  return block;
}
void ParseTaken(CQueryString& q, const std::string& text) {
  // Gives the block away, and the length counts the zero behind the text, unlike the one given to
  // parseText.
  q.parseTaken(Payload(text), static_cast<uint32_t>(text.size() + 1));
}
const struct {
  const char* name;
  void (*parse)(CQueryString&, const std::string&);
} kParsers[] = {{"parse", ParseString}, {"parseText", ParseInPlace}, {"parseTaken", ParseTaken}};

// A value longer than the rest of its payload, which parseTaken leaves where it lies.
const std::string kLong(100, 'v');

TEST(QueryString, Serializes) {
  struct Case {
    const char* name;
    Entries entries;
    std::string expected;
  };
  // Entries come out sorted by key, with lower-case hex in the escapes. An empty name drops the
  // question mark, while a name without entries keeps it.
  const Case cases[] = {
      {"SendMailResponse", {{"result", "1"}, {"error", "0"}}, "SendMailResponse?error=0&result=1"},
      {"n", {{"x", "a b&c"}}, "n?x=a%20b%26c"},
      {"n", {{"x", "+"}, {"y", "~/:"}, {"z", "%=?#"}}, "n?x=%2b&y=~/:&z=%25%3d%3f%23"},
      {"n", {}, "n?"},
      {"", {{"a", "1"}}, "a=1"},
      {"", {}, ""},
      {"n", {{"k", ""}}, "n?k="},
      {"a b", {{"\xE9", "\xC3\xA9"}}, "a%20b?%c3%a9=%c3%a9"},
      // Keys in byte order: upper case before lower case.
      {"n",
       {{"cc", "4"}, {"caption", "3"}, {"bcc", "2"}, {"ShowAddressBook", "1"}},
       "n?ShowAddressBook=1&bcc=2&caption=3&cc=4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(serialized(make(c.name, c.entries)), c.expected);
  }
  // The form a text is held in does not change its escaping.
  CQueryString wide;
  wide.name = CEncodedString::fromWide(u"\u00E9\u20AC");
  EXPECT_EQ(serialized(wide), "%c3%a9%e2%82%ac?");
}

TEST(QueryString, EscapesExactlyTheReservedBytes) {
  const std::string unreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!'()*,-./:_~";
  ASSERT_EQ(unreserved.size(), 74u);
  // Starts at 1 because a zero byte would end the C string, and stops below 0x80 because higher
  // bytes are converted to UTF-8 before they are escaped.
  for (int byte = 1; byte < 0x80; ++byte) {
    SCOPED_TRACE(byte);
    CEncodedString out;
    char text[2] = {static_cast<char>(byte), 0};
    CQueryString::percentEncode(out, CEncodedString(text));
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02x", byte);
    EXPECT_EQ(utf8(out),
              unreserved.find(static_cast<char>(byte)) != std::string::npos ? std::string(text) : std::string(escaped));
  }
  CEncodedString high;
  // 0x7F is escaped as it is. 0xFF is ANSI text for U+00FF, which is C3 BF in UTF-8 and so gives
  // two escapes.
  CQueryString::percentEncode(high, CEncodedString("\x7F\xFF"));
  EXPECT_EQ(utf8(high), "%7f%c3%bf");
}

TEST(QueryString, Parses) {
  struct Case {
    std::string text;
    std::string name;
    Entries entries;
  };
  // The name ends at the first question mark and a key at its first equals sign, so without a
  // question mark the whole text is the name. A later entry replaces an earlier one of the same
  // key, an entry with an empty key is dropped, and a zero, raw or escaped, ends the text it
  // stands in.
  const Case cases[] = {
      {"n", "n", {}},
      {"?a=1", "", {{"a", "1"}}},
      {"n?a", "n", {{"a", ""}}},
      {"n?a=", "n", {{"a", ""}}},
      {"n?=1", "n", {}},
      {"n?a=1&a=2", "n", {{"a", "2"}}},
      {"n?a=1&&b=2", "n", {{"a", "1"}, {"b", "2"}}},
      {"n?a=1&", "n", {{"a", "1"}}},
      {"n?a=b=c", "n", {{"a", "b=c"}}},
      {"n?q?r=1", "n", {{"q?r", "1"}}},
      {"a=1", "a=1", {}},
      {"n?x=a+b", "n", {{"x", "a+b"}}},
      {"n?x=%41&y=%4a&z=%4A", "n", {{"x", "A"}, {"y", "J"}, {"z", "J"}}},
      {"n?x=%26%3d%3f", "n", {{"x", "&=?"}}},
      {"%6e%20?k%3D=v", "n ", {{"k=", "v"}}},
      {"n?x=ab%00cd", "n", {{"x", "ab"}}},
      {"n?%00=1&b=2", "n", {{"b", "2"}}},
      {"n?x=%c3%a9&y=%e9", "n", {{"x", "\xC3\xA9"}, {"y", "\xC3\xA9"}}},
      {std::string("n?a=1\0b=2", 9), "n", {{"a", "1"}}},
      {"", "", {}},
      // Escapes among long runs, and at either end of a value.
      {"name-longer-than-eight?key-longer-than-eight=%41bcdefghijklmnop%42qrstuvwxyz%43",
       "name-longer-than-eight",
       {{"key-longer-than-eight", "AbcdefghijklmnopBqrstuvwxyzC"}}},
      {"n?x=abcdefghijklmnop%c3%a9qrstuvwxyz&y=%e9abcdefghijklmnop",
       "n",
       {{"x", "abcdefghijklmnop\xC3\xA9qrstuvwxyz"},
        {"y",
         "\xC3\xA9"
         "abcdefghijklmnop"}}},
      // Raw bytes: UTF-8 as it is; a text that is not UTF-8 is ANSI, all of it.
      {"n?x=\xC3\xA9", "n", {{"x", "\xC3\xA9"}}},
      {"n?x=\xE9", "n", {{"x", "\xC3\xA9"}}},
      {"n?x=\xC3\xA9&y=\xE9", "n", {{"x", "\xC3\x83\xC2\xA9"}, {"y", "\xC3\xA9"}}},
      {"\xE9?%e9=\xC3\xA9", "\xC3\xA9", {{"\xC3\xA9", "\xC3\x83\xC2\xA9"}}},
      // Most of the payload one value: at the end, before others, replaced by a later entry of its key.
      {"n?a=" + kLong, "n", {{"a", kLong}}},
      {"n?a=" + kLong + "&b=2", "n", {{"a", kLong}, {"b", "2"}}},
      {"n?a=" + kLong + "&a=2", "n", {{"a", "2"}}},
      {"n?a=" + kLong + "&a", "n", {{"a", ""}}},
      {"n?a=" + kLong + "&a=" + kLong + "x", "n", {{"a", kLong + "x"}}},
      {"n?b=1&a=" + kLong + "%41", "n", {{"a", kLong + "A"}, {"b", "1"}}},
      {"n?a=" + kLong + "\xC3\xA9", "n", {{"a", kLong + "\xC3\xA9"}}},
      {"n?a=" + kLong + "\xE9", "n", {{"a", kLong + "\xC3\xA9"}}},
  };
  for (const Case& c : cases) {
    for (const auto& parser : kParsers) {
      SCOPED_TRACE(testing::PrintToString(c.text) + " by " + parser.name);
      CQueryString q;
      parser.parse(q, c.text);
      EXPECT_EQ(utf8(q.name), c.name);
      // An empty string carries no encoding at all, whichever parser produced it; the same holds
      // for the values below.
      EXPECT_EQ(q.name.encoding(), c.name.empty() ? CEncodedString::EncodingNone : CEncodedString::EncodingUtf8);
      EXPECT_EQ(entriesOf(q), c.entries);
      for (const auto& [key, value] : q.params) {
        EXPECT_EQ(key.encoding(), CEncodedString::EncodingUtf8);
        EXPECT_EQ(value.encoding(), value.empty() ? CEncodedString::EncodingNone : CEncodedString::EncodingUtf8);
      }
    }
  }
  CQueryString none;
  none.parseText(nullptr, 0);
  EXPECT_TRUE(none.name.empty());
  EXPECT_TRUE(none.params.empty());
}

TEST(QueryString, BadEscapesThrowAndKeepWhatCameBefore) {
  struct Case {
    const char* text;
    std::string message;
  };
  // The message quotes the percent sign and up to two characters after it, even when one is a
  // separator: "%4&y=1" is reported as "%4&", but "%4" at the end of the text as it stands.
  const Case cases[] = {
      {"n?x=%4", "bad escape sequence: %4"},
      {"n?x=%4&y=1", "bad escape sequence: %4&"},
      {"n?x=%zz", "bad escape sequence: %zz"},
      {"n?x=%+4", "bad escape sequence: %+4"},
      {"n?x=% 4", "bad escape sequence: % 4"},
      {"n?x=%", "bad escape sequence: %"},
      {"%g1?a=1", "bad escape sequence: %g1"},
      {"n?x%=1", "bad escape sequence: %=1"},
      {"n?x=abcdefghijklmnop%41qrstuvwxyz%4", "bad escape sequence: %4"},
  };
  for (const Case& c : cases) {
    for (const auto& parser : kParsers) {
      SCOPED_TRACE(std::string(c.text) + " by " + parser.name);
      CQueryString q;
      // Handlers are tried in order, so CMessageException is listed first to tell it apart from a
      // plain QXException.
      try {
        parser.parse(q, c.text);
        ADD_FAILURE() << "no exception";
      } catch (CMessageException&) {
        ADD_FAILURE() << "a bad escape is not a channel failure";
      } catch (QXException& e) {
        EXPECT_EQ(utf8(e.getMessage()), c.message);
      }
    }
  }

  for (const auto& parser : kParsers) {
    SCOPED_TRACE(parser.name);
    CQueryString partial;
    // The entry before the bad escape stays, the one that contains it is not added, and b=2 behind
    // it is never reached.
    EXPECT_THROW(parser.parse(partial, "n?a=1&x=%zz&b=2"), QXException);
    EXPECT_EQ(utf8(partial.name), "n");
    EXPECT_EQ(entriesOf(partial), (Entries{{"a", "1"}}));
    CQueryString partialLong;
    EXPECT_THROW(parser.parse(partialLong, "n?a=" + kLong + "&x=%zz&b=2"), QXException);
    EXPECT_EQ(entriesOf(partialLong), (Entries{{"a", kLong}}));
  }
}

TEST(QueryString, AValueThatIsMostOfATakenPayloadKeepsItsBytes) {
  const std::string text = "n?k=" + kLong + "&j=1";
  std::unique_ptr<char[]> payload = Payload(text);
  // Taken before the block is moved into q, to compare addresses afterwards.
  const char* bytes = payload.get();
  CQueryString q;
  q.parseTaken(std::move(payload), static_cast<uint32_t>(text.size() + 1));
  CEncodedString& value = q.params.at(CEncodedString("k"));
  // The value starts right after the four characters "n?k=". The equal address shows that it still
  // lies in the payload and was not copied.
  EXPECT_EQ(value.asUtf8(), bytes + 4);
  EXPECT_EQ(utf8(value), kLong);
  // It grows and converts as any string does.
  value.append(CEncodedString("!"));
  EXPECT_EQ(utf8(value), kLong + "!");
  EXPECT_EQ(utf8(q.params.at(CEncodedString("j"))), "1");
}

TEST(QueryString, RoundTripsAnyText) {
  std::string everyByte;
  // Every byte but zero, which would end the C string. That includes the separators and the
  // percent sign, and the bytes from 0x80 up, which come back as UTF-8.
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  CQueryString original = make("Send Mail?", {{"to", "a@b.c; d&e=f"}, {"body", everyByte}, {"empty", ""}});
  CQueryString parsed;
  parsed.parse(CEncodedString(utf8(original.serialize()).c_str()));
  EXPECT_EQ(utf8(parsed.name), utf8(original.name));
  EXPECT_EQ(entriesOf(parsed), entriesOf(original));
}

TEST(QueryString, KeysMatchAcrossEncodings) {
  CQueryString q;
  q.parse(CEncodedString("n?to=x"));
  auto found = q.params.find(CEncodedString("to"));  // an ANSI key finds the UTF-8 one
  ASSERT_NE(found, q.params.end());
  EXPECT_EQ(utf8(found->second), "x");
  // A wide key finds the UTF-8 entry too, so keys compare by their text and not by the form they
  // are held in.
  EXPECT_EQ(q.params.count(CEncodedString::fromWide(u"to")), 1u);
}

TEST(QueryString, DecodeHelpers) {
  EXPECT_EQ(CQueryString::decodeEscape(CEncodedString("%41")), 0x41);
  EXPECT_EQ(CQueryString::decodeEscape(CEncodedString("%fF")), 0xFF);
  // An escape must be exactly three characters long: one digit too few and one too many both
  // throw.
  EXPECT_THROW(CQueryString::decodeEscape(CEncodedString("%4")), QXException);
  EXPECT_THROW(CQueryString::decodeEscape(CEncodedString("%411")), QXException);

  CEncodedString out("pre-");
  // The range runs from 2 up to but not including 5, which is "%41", and the decoded A is appended
  // to what out already holds. An empty range, as in the next call, appends nothing.
  CQueryString::percentDecode(out, CEncodedString("xx%41yy"), 2, 5);
  EXPECT_EQ(utf8(out), "pre-A");
  CQueryString::percentDecode(out, CEncodedString("xx"), 1, 1);
  EXPECT_EQ(utf8(out), "pre-A");

  // The output may be the text itself, and so may the object parsed into.
  CEncodedString encoded("a b");
  // The input is also the output, so only the original "a b" may be read: its escaped form "a%20b"
  // is added behind it without being escaped again.
  CQueryString::percentEncode(encoded, encoded);
  EXPECT_EQ(utf8(encoded), "a ba%20b");
  CEncodedString decoded("%41b");
  CQueryString::percentDecode(decoded, decoded, 0, 4);
  EXPECT_EQ(utf8(decoded), "%41bAb");
  CQueryString own;
  own.name = CEncodedString("n?a=%41%42");
  // The decoded name "n" is appended to the name already there, which is the text being parsed, so
  // that text stays in front.
  own.parse(own.name);
  EXPECT_EQ(utf8(own.name), "n?a=%41%42n");
  EXPECT_EQ(entriesOf(own), (Entries{{"a", "AB"}}));
}

}  // namespace
