/*
 * Feeds vCard text from memory to the reader and checks the properties, warnings and contact
 * entries that come out. A property keeps its value with the backslash escapes still in it, so
 * tests pass it through UnescapeText or SplitText before comparing. A malformed card is dropped
 * whole with a warning, and reading goes on with the next; the file name given with the text is
 * used to word that warning.
 */
#include "provider/contacts/VCardReader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "provider/contacts/ContactBook.h"

namespace postern::provider {
namespace {

// Each line passed in must bring its own line end. The first of them is the card's third line,
// which matters where warnings name line numbers.
std::string Card(const std::string& version, const std::string& lines) {
  return "BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + lines + "END:VCARD\r\n";
}

// One property of one card read from `text`, with its parameters.
struct PropertyCase {
  const char* what;
  std::string text;
  std::string name;
  std::string value;  // after UnescapeText
};

TEST(VCardReader, ReadsFoldedEscapedAndEncodedValues) {
  // Unfolding removes one space or tab: "a", " b", "  c" give "ab c". After a quoted-printable
  // soft break the next line's space is content instead, hence "Müller Sohn", while "a=3Db" folded
  // before " cd" gives "a=bcd". A soft break just before END:VCARD must not join that line, or the
  // card would have no end.
  const PropertyCase cases[] = {
      {"folded with a space", Card("3.0", "FN:Jo\r\n hn Doe\r\n"), "FN", "John Doe"},
      {"folded with a tab, LF line ends", "BEGIN:VCARD\nFN:Jo\n\thn\nEND:VCARD\n", "FN", "John"},
      {"folded twice", Card("4.0", "NOTE:a\r\n b\r\n  c\r\n"), "NOTE", "ab c"},
      {"escaped comma, semicolon, backslash", Card("3.0", "FN:Doe\\, Jane\\; x\\\\y\r\n"), "FN", "Doe, Jane; x\\y"},
      {"escaped line breaks", Card("4.0", "NOTE:one\\ntwo\\Nthree\r\n"), "NOTE", "one\ntwo\nthree"},
      {"group prefix", Card("3.0", "item1.EMAIL;type=INTERNET:a@b.org\r\n"), "EMAIL", "a@b.org"},
      {"lower-case names", Card("3.0", "fn:x\r\n"), "FN", "x"},
      {"colon inside a quoted parameter", Card("4.0", "EMAIL;LABEL=\"a:b;c,d\":x@y.org\r\n"), "EMAIL", "x@y.org"},
      {"quoted-printable", Card("3.0", "FN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:J=C3=BCrgen\r\n"), "FN", "Jürgen"},
      {"quoted-printable with soft line breaks",
       Card("3.0", "FN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Hans M=\r\n=C3=BCller=\r\n Sohn\r\n"), "FN",
       "Hans Müller Sohn"},
      {"quoted-printable folded without soft breaks", Card("3.0", "NOTE;ENCODING=QUOTED-PRINTABLE:a=3Db\r\n cd\r\n"),
       "NOTE", "a=bcd"},
      {"2.1 bare parameters", Card("2.1", "FN;QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Fran=E7ois\r\n"), "FN", "François"},
      {"an '=' without hex digits stays", Card("3.0", "FN;ENCODING=QUOTED-PRINTABLE:a=b=zz\r\n"), "FN", "a=b=zz"},
      {"a soft line break never takes the card's end", Card("3.0", "FN;ENCODING=QUOTED-PRINTABLE:a=\r\n"), "FN", "a"},
      {"Latin-1 charset", Card("3.0", "FN;CHARSET=ISO-8859-1:\xe9t\xe9\r\n"), "FN", "été"},
  };
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream warnings;
    std::vector<VCard> cards = ReadVCards(c.text, "t.vcf", warnings);
    EXPECT_EQ(warnings.str(), "");
    ASSERT_EQ(cards.size(), 1u);
    // Looked up in upper case, so this also shows that "fn" and "item1.EMAIL" are found without
    // their case or group.
    const VCardProperty* property = cards[0].first(c.name);
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(UnescapeText(property->value), c.value);
  }
}

TEST(VCardReader, SplitsParametersAndListValues) {
  std::ostringstream warnings;
  std::vector<VCard> cards =
      ReadVCards(Card("4.0", "EMAIL;TYPE=work,\"pref\";PREF=1;X-A=^'q^'^n^^:x@y.org\r\nNICKNAME:Bo,Bobby\\, Jr.,\r\n"),
                 "t.vcf", warnings);
  ASSERT_EQ(cards.size(), 1u);
  const VCardProperty* email = cards[0].first("EMAIL");
  ASSERT_NE(email, nullptr);
  // Parameter values are compared without regard to case: the card says "pref", in quotes.
  EXPECT_TRUE(email->hasParameterValue("TYPE", "PREF"));
  EXPECT_TRUE(email->hasParameterValue("TYPE", "work"));
  ASSERT_NE(email->parameter("X-A"), nullptr);
  // In parameters a caret is the escape: ^' is a quote, ^n a line break and ^^ a caret.
  EXPECT_EQ(email->parameter("X-A")->front(), "\"q\"\n^");
  // The split comes at unescaped commas only, so "Bobby\, Jr." stays one item, and the comma at
  // the end yields an empty last item.
  EXPECT_EQ(SplitText(cards[0].first("NICKNAME")->value, ','), (std::vector<std::string>{"Bo", "Bobby, Jr.", ""}));
  // A lone backslash at the end has nothing to escape and stays.
  EXPECT_EQ(SplitText("a\\", ','), std::vector<std::string>{"a\\"});
}

// Each text holds a malformed card between two good ones: the bad one is passed
// over with a warning naming the file and the line, the good ones are read.
TEST(VCardReader, PassesOverMalformedCardsAndReadsTheRest) {
  const std::string good1 = Card("3.0", "FN:First\r\n");  // lines 1-4
  const std::string good2 = Card("4.0", "FN:Last\r\n");
  struct Case {
    const char* what;
    std::string bad;
    std::string warning;
  } cases[] = {
      {"a line without a colon", Card("3.0", "FN:x\r\nEMAIL x@y\r\n"), "book.vcf:8: a card passed over: no ':'"},
      {"an unterminated quote", Card("4.0", "EMAIL;LABEL=\"a:b@c\r\n"), "book.vcf:7: a card passed over: an unter"},
      {"an empty property name", Card("4.0", ":x\r\n"), "book.vcf:7: a card passed over: a content line"},
      {"no END before the next card", "BEGIN:VCARD\r\nFN:x\r\n",
       "book.vcf:5: a card passed over: no END:VCARD before the next card"},
      {"an unknown charset", Card("3.0", "FN;CHARSET=X-NOPE:x\r\n"), "book.vcf:7: a card passed over: FN is not in"},
      {"text that is not UTF-8", Card("3.0", "FN:\xff\xfe\r\n"), "book.vcf:5: a card passed over: text that is not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream warnings;
    ContactBook book = ContactBook::Parse(good1 + c.bad + good2, "book.vcf", warnings);
    ASSERT_EQ(book.entries().size(), 2u);
    EXPECT_EQ(book.entries()[0].name, "First");
    EXPECT_EQ(book.entries()[1].name, "Last");
    // rfind from position 0 can only match at the start, so this is a prefix test and the expected
    // texts may be cut short.
    EXPECT_EQ(warnings.str().rfind(c.warning, 0), 0u) << warnings.str();
  }
}

TEST(VCardReader, WarnsOfAnUnendedCardAndTextOutsideCards) {
  std::ostringstream warnings;
  std::vector<VCard> cards =
      ReadVCards("junk\r\nmore junk\r\n" + Card("3.0", "FN:A\r\n") + "BEGIN:VCARD\r\nFN:B\r\n", "x.vcf", warnings);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(warnings.str(),
            "x.vcf:1: a card passed over: text outside a card\n"
            "x.vcf:7: a card passed over: the file ends before END:VCARD\n");
}

}  // namespace
}  // namespace postern::provider
