// The To, Cc and Bcc headers folded by the writer against the same message
// written through GMime's address objects: the whole mail the same bytes.
#include <gmime/gmime.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provider/base/GMimeLibrary.h"
#include "provider/mime/FoldedAddresses.h"
#include "provider/mime/GivenHeaderValues.h"
#include "provider/mime/MimeWriter.h"
#include "tests/provider/SameMail.h"

namespace {

using postern::provider::AddressHeaders;
using postern::provider::AttachmentBodies;
using postern::provider::ComposedMessage;
using postern::provider::Recipient;
using postern::provider::RecipientKind;
using postern::provider::WriteMime;
using postern::testing::SameMail;

constexpr RecipientKind To = RecipientKind::To;
constexpr RecipientKind Cc = RecipientKind::Cc;
constexpr RecipientKind Bcc = RecipientKind::Bcc;

// The message as written, in memory.
std::string written(const ComposedMessage& message, AddressHeaders addresses) {
  // An anonymous file that lives in memory gives WriteMime a real descriptor while nothing has to
  // be cleaned up on disk; closing it frees the bytes, so they are copied out first. The checks
  // here are EXPECT, not ASSERT, because ASSERT needs a function that returns void.
  const int fd = memfd_create("message", MFD_CLOEXEC);
  EXPECT_TRUE(WriteMime(message, fd, AttachmentBodies::InBlocks, addresses).ok());
  // Seeking to the end yields the length of the mail. The pread that follows names offset 0
  // itself, so no seek back is needed.
  std::string mail(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(fd, mail.data(), mail.size(), 0), static_cast<ssize_t>(mail.size()));
  close(fd);
  return mail;
}

::testing::AssertionResult writtenAlike(const std::vector<Recipient>& recipients) {
  // One message goes through both address paths. Attachment bodies are written the same way in
  // each run, so a difference that SameMail finds comes from the address headers.
  ComposedMessage message;
  message.from = "Jane Doe <jane@example.org>";
  message.recipients = recipients;
  message.subject = "Addresses";
  message.body = "Text\n";
  return SameMail(written(message, AddressHeaders::FoldedHere), written(message, AddressHeaders::ThroughGMimeObjects));
}

// local@example.org of `length` characters.
std::string addressOf(size_t length) { return std::string(length - 12, 'a') + "@example.org"; }

std::vector<Recipient> many(size_t count, RecipientKind kind) {
  std::vector<Recipient> recipients;
  for (size_t i = 0; i < count; ++i) recipients.push_back({"", "user" + std::to_string(i) + "@example.org", kind});
  return recipients;
}

// A table of named cases comes first, then a sweep over lengths. Every case is written twice
// through writtenAlike and compared as a whole mail, so a fold one character early or late in any
// header shows up.
TEST(StoreMimeAddresses, TheFoldingEdgesAreWrittenAsGMimeWritesThem) {
  // With another GMime the writer leaves the headers to it, and these
  // comparisons would hold without showing anything.
  EXPECT_TRUE(postern::provider::FoldedAddresses::FoldsLikeTheLoadedGMime())
      << "GMime " << gmime_major_version << "." << gmime_minor_version
      << ": compare the folding rules with this GMime's, then let the writer use them";
  // A single word without a space gives no place to break inside the name, unlike wordsOverALine,
  // which can be folded between its words.
  const std::string longName(90, 'n');
  const std::string wordsOverALine =
      "Someone with a name so long that it cannot be written on one line with the address";
  const struct {
    const char* what;
    std::vector<Recipient> recipients;
  } cases[] = {
      {"one address", {{"", "ben@example.org", To}}},
      {"the first address ends at the fold", {{"", addressOf(74), To}, {"", "b@example.org", To}}},
      {"the first address ends past the fold", {{"", addressOf(75), To}, {"", "b@example.org", To}}},
      {"the second address ends at the fold", {{"", "a@example.org", To}, {"", addressOf(59), To}}},
      {"the second address ends past the fold", {{"", "a@example.org", To}, {"", addressOf(60), To}}},
      {"an address longer than a line, first", {{"", addressOf(120), To}, {"", "b@example.org", To}}},
      {"an address longer than a line, later", {{"", "a@example.org", Cc}, {"", addressOf(120), Cc}}},
      {"names", {{"Jane Doe", "jane@example.org", To}, {"Ben", "ben@example.org", To}}},
      {"names with specials",
       {{"O'Brien, Pat", "pat@example.org", To},
        {"Dr. \"Who\"", "who@example.org", To},
        {"back\\slash", "bs@example.org", To},
        {"<angle> (paren) [square] a@b; c:d", "specials@example.org", Cc}}},
      {"spaces in names",
       {{"  lead", "a@example.org", To},
        {"trail  ", "b@example.org", To},
        {"two  spaces", "c@example.org", To},
        {"   ", "d@example.org", To},
        {"tab\there", "e@example.org", To}}},
      {"a name longer than a line, of words", {{"", "a@example.org", To}, {wordsOverALine, "w@example.org", To}}},
      {"a name longer than a line, one word", {{"", "a@example.org", To}, {longName, "n@example.org", To}}},
      {"a quoted name longer than a line",
       {{"", "a@example.org", To}, {"Doe, " + wordsOverALine, "q@example.org", To}, {"", "b@example.org", To}}},
      {"an address that goes to the next line after its name",
       {{"Somebody Quite Long", "a@example.org", To}, {"Another Name", addressOf(40), To}}},
      {"non-ASCII names",
       {{"Jürgen Groß", "juergen@example.org", To},
        {"日本語の名前がとても長くて折り返しが必要になるほどです", "nihon@example.org", Cc},
        {"Ünïcödé and ASCII words mixed in a name long enough to be folded somewhere", "u@example.org", Cc}}},
      {"a local part that is not ASCII", {{"", "jürgen@example.org", To}, {"", "b@example.org", To}}},
      {"an IDN domain in To, ASCII in Cc",
       {{"Jürgen", "juergen@bücher.example", To}, {"", "a@example.org", To}, {"", "c@example.org", Cc}}},
      {"an A-label in Cc", {{"", "a@example.org", To}, {"", "x@xn--bcher-kva.example", Cc}}},
      {"case and digits", {{"", "Ben.Smith+tag@Example.ORG", To}, {"", "digits@123.45.example", Cc}}},
      {"Cc alone", {{"Pat", "pat@example.org", Cc}}},
      {"Bcc alone", {{"Hidden", "hidden@example.org", Bcc}}},
      {"To, Cc and Bcc",
       {{"", "a@example.org", Bcc}, {"B", "b@example.org", Cc}, {"", "c@example.org", To}, {"", "d@example.org", Bcc}}},
      {"many in To", many(2000, To)},
      {"many in Cc", many(1000, Cc)},
  };
  for (const auto& [what, recipients] : cases) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(writtenAlike(recipients));
  }
  // Every length about the fold, first in the line and after an address.
  for (size_t length = 60; length <= 90; ++length) {
    SCOPED_TRACE(length);
    // With "To: " before it the first address ends at columns 64 to 94, which crosses the fold at
    // 78. The same length comes again as the third address, after a short one.
    EXPECT_TRUE(writtenAlike({{"", addressOf(length), To}, {"", "b@example.org", To}, {"", addressOf(length), To}}));
    // The name runs from 10 to 40 characters, so the place where the second address would begin
    // moves together with that address's own length.
    EXPECT_TRUE(writtenAlike({{std::string(length - 50, 'x'), "n@example.org", Cc}, {"", addressOf(length), Cc}}));
  }
}

// Random lists: lengths of addresses and names on either side of the fold,
// names of words, specials, quotes, runs of spaces and non-ASCII text, and
// now and then an IDN domain (which sends its header through GMime).
class RandomRecipients {
 public:
  // A fixed seed makes a failing list come back on the next run. This holds for one compiler and
  // standard library only: the standard fixes the numbers of mt19937, but not how the distribution
  // uses them, nor which side of a + draws first.
  explicit RandomRecipients(unsigned seed) : random_(seed) {}

  std::vector<Recipient> list() {
    // The vector is built with that many empty recipients, which the loop then fills. Both ranges
    // start above zero, so a list is never empty.
    std::vector<Recipient> recipients(chance(10) ? between(50, 200) : between(1, 12));
    // Drawn once for the whole list, so nine lists in ten have no IDN domain at all. In the others
    // about one address in five gets one.
    const bool idn = chance(10);
    for (Recipient& recipient : recipients) {
      // The cast counts on the recipient kinds having the values 0, 1 and 2. A list usually mixes
      // them, so each header receives its share in the order of the list.
      recipient.kind = static_cast<RecipientKind>(between(0, 2));
      recipient.address = dotted("abcdefghijklmnopqrstuvwxyz0123456789_+-!#$%&'*/=?^`{|}~", chance(15) ? 80 : 12) +
                          "@" + domain(idn && chance(20));
      if (chance(60)) recipient.displayName = name();
    }
    return recipients;
  }

 private:
  // Both ends are included, and low must not be above high. The distribution keeps nothing between
  // calls; the only state is random_, which each draw moves on.
  size_t between(size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(random_); }
  // The draw is from 1 to 100, so chance(0) would never hold and chance(100) always would.
  bool chance(unsigned percent) { return between(1, 100) <= percent; }
  // The set must not be empty, since size() - 1 would wrap round to a huge index.
  char from(const std::string& set) { return set[between(0, set.size() - 1)]; }

  // Runs of `set`, up to `longest` characters, joined by single dots.
  std::string dotted(const std::string& set, size_t longest) {
    // Starting with a character of the set keeps a dot from coming first. In the loop a dot may
    // only follow something else, so two never stand together; this needs a set without a dot of
    // its own.
    std::string text(1, from(set));
    for (size_t length = between(1, longest); text.size() < length;) {
      text += text.back() != '.' && chance(10) ? '.' : from(set);
    }
    // A dot in the last place is replaced, not removed, so the text keeps the length drawn for it,
    // from 1 to `longest`.
    if (text.back() == '.') text.back() = from(set);
    return text;
  }

  // Each round adds a run that may hold dots itself, so there can be more than four labels before
  // the last one. Hyphens may stand at either end of a label.
  std::string domain(bool international) {
    std::string labels;
    for (size_t count = between(1, 4); count > 0; --count) {
      labels += dotted("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-", chance(10) ? 40 : 10) + ".";
    }
    return labels + (international ? "bücher" : "org");
  }

  std::string name() {
    // The words cover what changes how a name is written: characters that call for quotes, a
    // backslash, non-ASCII letters, and "=?" and "?=", which open and close an RFC 2047 encoded
    // word.
    static const std::vector<std::string> words = {
        "Jane",   "Doe",     "O'Brien,", "Dr.",  "\"Who\"", "a\\b",    "(x)",   "<y>", "[z]", "semi;",
        "colon:", "at@sign", "Jürgen",   "Groß", "日本語",  "Ünïcödé", "Ελένη", "-",   "=?",  "?="};
    std::string text = chance(5) ? " " : "";
    for (size_t count = between(1, chance(20) ? 14 : 3); count > 0; --count) {
      // The letter is drawn once and repeated, which makes a word of 20 to 90 characters with no
      // place to fold.
      text += chance(10) ? std::string(between(20, 90), from("abcdefghij")) : words[between(0, words.size() - 1)];
      if (count > 1) text += chance(10) ? "  " : " ";
    }
    if (chance(5)) text += " ";
    return text;
  }

  std::mt19937 random_;
};

TEST(StoreMimeAddresses, RandomListsAreWrittenAsGMimeWritesThem) {
  RandomRecipients random(20270104);
  for (int list = 0; list < 3000; ++list) {
    const std::vector<Recipient> recipients = random.list();
    // The result is kept instead of being passed to EXPECT_TRUE, so that the list can be printed
    // with it. Brackets round the name make spaces at its ends visible, and FAIL ends the test at
    // the first list that differs.
    const ::testing::AssertionResult alike = writtenAlike(recipients);
    if (!alike) {
      std::string shown;
      for (const Recipient& recipient : recipients)
        shown += "[" + recipient.displayName + "] " + recipient.address + "\n";
      FAIL() << "list " << list << ":\n" << shown << alike.message();
    }
  }
}

// The writer gives LF lines and hides no header; other options are honoured
// as GMime honours them for its own values: CRLF lines, hidden headers.
TEST(GivenHeaderValues, TakeTheNewlinesAndHiddenHeadersOfTheOptions) {
  // This test makes GMime objects itself before any message is written, so GMime has to be set up
  // here.
  postern::provider::InitialiseGMime();
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  g_mime_format_options_add_hidden_header(options, "Subject");
  const auto newMessage = [] {
    GMimeMessage* message = g_mime_message_new(TRUE);
    g_mime_message_set_subject(message, "Hidden", nullptr);
    GMimeTextPart* text = g_mime_text_part_new();
    g_mime_text_part_set_text(text, "Line\n");
    g_mime_message_set_mime_part(message, GMIME_OBJECT(text));
    g_object_unref(text);
    return message;
  };
  // The byte array belongs to the stream, so the text is copied before the stream is released. The
  // stream passed in must not be used afterwards.
  const auto bytes = [](GMimeStream* stream) {
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    std::string text(reinterpret_cast<const char*>(array->data), array->len);
    g_object_unref(stream);
    return text;
  };
  GMimeMessage* gmimes = newMessage();
  InternetAddressList* to = g_mime_message_get_addresses(gmimes, GMIME_ADDRESS_TYPE_TO);
  // The short address stays on the first line and the one of 82 characters has to go to the next,
  // so the header holds a fold whose newline can be checked.
  for (const std::string& address : {std::string("a@example.org"), addressOf(82)}) {
    InternetAddress* mailbox = internet_address_mailbox_new(nullptr, address.c_str());
    internet_address_list_add(to, mailbox);
    g_object_unref(mailbox);
  }
  GMimeStream* theirs = g_mime_stream_mem_new();
  const ssize_t counted = g_mime_object_write_to_stream(GMIME_OBJECT(gmimes), options, theirs);
  const std::string expected = bytes(theirs);

  GMimeMessage* given = newMessage();
  postern::provider::GivenHeaderValues values;
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(gmimes));
  // The second message gets the To value that GMime folded for the first one, and the first is
  // released only after the write. From here on only the way the value is written can make the two
  // outputs differ.
  values.set(given, "To", g_mime_header_get_raw_value(g_mime_header_list_get_header(headers, "To")));
  GMimeStream* ours = g_mime_stream_mem_new();
  EXPECT_EQ(values.write(given, options, ours), counted);
  const std::string got = bytes(ours);
  // These two checks look at the expected text itself: it must hold a CRLF fold and lack the
  // subject. Without them the comparison below could hold although the options had no effect.
  EXPECT_NE(expected.find("To: a@example.org,\r\n\t"), std::string::npos) << expected;
  EXPECT_EQ(expected.find("Hidden"), std::string::npos) << expected;
  EXPECT_EQ(got, expected);
  g_object_unref(given);
  g_object_unref(gmimes);
  g_mime_format_options_free(options);
}

}  // namespace
