/*
 * Composed messages are written to a file and checked from outside: most tests parse the file back
 * into JSON with a separate reader, some look at the raw text, and one compares the address
 * headers with those GMime formats itself. The fixture holds one output path per test, which
 * write() empties and fills and read() parses, so read() tells about the latest write. The reader
 * also leaves the decoded attachments in the test's folder, where they are compared with their
 * sources. Further tests cover input that has to be refused with nothing written, errors of the
 * data file and of the output, and the memory used for a very large attachment.
 */
#include "provider/mime/MimeWriter.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/provider/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using nlohmann::json;
using postern::provider::Attachment;
using postern::provider::ComposedMessage;
using postern::provider::Recipient;
using postern::provider::RecipientKind;
using postern::provider::StoreStatus;
using postern::provider::WriteMime;
using postern::testing::ReadFile;
using postern::testing::ReadMessage;
using postern::testing::TempFolder;
using postern::testing::WriteFile;

// write() hands its status back without checking it, because some tests expect a failure. Opening
// with O_TRUNC means that after a refused message the file is empty and not left over from an
// earlier one.
class StoreMime : public ::testing::Test {
 protected:
  StoreStatus write(const ComposedMessage& message) {
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    StoreStatus status = WriteMime(message, fd);
    close(fd);
    return status;
  }
  json read() { return ReadMessage(path_, folder_.path()); }
  // Unlike the shown name of an attachment, `name` is the file name on disk. It has to differ for
  // each file in a test and must not be message.eml or attachment-0 and so on, which the output
  // and the reader use.
  std::string attachment(const std::string& name, const std::string& data) {
    const std::string path = folder_.file(name);
    WriteFile(path, data);
    return path;
  }

  // Must be declared before path_, since members are initialised in the order of their declaration
  // and path_ asks this folder for its name.
  TempFolder folder_{"store-mime"};
  std::string path_ = folder_.file("message.eml");
};

std::string allByteValues() {
  std::string bytes;
  // The counter is an int because a char could never reach 256 and the loop would not end. The
  // result includes NUL, CR and LF, which a body handled as text would lose or change.
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  return bytes;
}

TEST_F(StoreMime, AnIndependentReaderFindsEveryHeaderTextAndAttachmentByteForByte) {
  // A fixed seed gives the same 300000 bytes on each run.
  std::mt19937 random(7);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string longName =
      "Rechnungsübersicht für das Geschäftsjahr mit sehr langem Namen, über die Zeile hinaus.pdf";
  ComposedMessage message;
  message.from = "Jane Doe <jane@example.org>";
  message.recipients = {{"Jürgen Groß", "juergen@example.org", RecipientKind::To},
                        {"", "plain@example.org", RecipientKind::To},
                        {"O'Brien, Pat", "pat@example.org", RecipientKind::Cc},
                        {"Hidden", "hidden@example.org", RecipientKind::Bcc}};
  message.subject = "Grüße aus Köln — 日本語の件名";
  message.body = "Zeile eins\r\nZeile zwei: äöü ß €\r\n\r\nEnde\r\n";
  message.attachments = {{"données 日本.bin", attachment("a0", allByteValues()), 256},
                         {"empty.txt", attachment("a1", ""), 0},
                         {longName, attachment("a2", noise), noise.size()},
                         {"plain.txt", attachment("a3", "text\nwith lines\n"), 16}};
  // Typed by name where the bytes say nothing (noise named .pdf); text gets its charset.
  const std::pair<const char*, json> types[] = {{"application/octet-stream", nullptr},
                                                {"text/plain", "utf-8"},
                                                {"application/pdf", nullptr},
                                                {"text/plain", "utf-8"}};
  ASSERT_TRUE(write(message).ok());

  // The local variable takes the name of the member function, so this-> is needed to reach the
  // function.
  json read = this->read();
  ASSERT_TRUE(read.is_object());
  EXPECT_EQ(read["defects"], json::array());
  EXPECT_TRUE(read["headers_ascii"]) << ReadFile(path_).substr(0, 2000);
  // 998 characters is the longest line RFC 5322 allows, not counting its line end.
  EXPECT_LE(read["longest_line"], 998);
  EXPECT_EQ(read["from"], json::parse(R"([["Jane Doe", "jane@example.org"]])"));
  EXPECT_EQ(read["to"], json::parse(R"([["Jürgen Groß", "juergen@example.org"], ["", "plain@example.org"]])"));
  EXPECT_EQ(read["cc"], json::parse(R"([["O'Brien, Pat", "pat@example.org"]])"));
  EXPECT_EQ(read["bcc"], json::parse(R"([["Hidden", "hidden@example.org"]])"));
  EXPECT_EQ(read["subject"], message.subject);
  EXPECT_TRUE(read["date_valid"]);
  const std::string id = read["message_id"];
  EXPECT_EQ(id.front(), '<');
  EXPECT_NE(id.find("@example.org>"), std::string::npos) << id;
  EXPECT_EQ(read["content_type"], "multipart/mixed");
  // The message was given CRLF lines; the reader hands them back as LF, so only the line ends
  // differ from what was composed.
  EXPECT_EQ(read["body"], "Zeile eins\nZeile zwei: äöü ß €\n\nEnde\n");
  EXPECT_EQ(read["body_charset"], "utf-8");

  // Has to stop the test when it fails, because the loop indexes the parsed attachments by the
  // count of the composed ones.
  ASSERT_EQ(read["attachments"].size(), message.attachments.size());
  for (size_t i = 0; i < message.attachments.size(); ++i) {
    SCOPED_TRACE(message.attachments[i].fileName);
    const json& part = read["attachments"][i];
    EXPECT_EQ(part["filename"], message.attachments[i].fileName);
    EXPECT_EQ(part["disposition"], "attachment");
    EXPECT_EQ(part["encoding"], "base64");
    EXPECT_EQ(part["content_type"], types[i].first);
    EXPECT_EQ(part["charset"], types[i].second);
    // The reader saved part i as attachment-i. Comparing inside EXPECT_TRUE keeps a failure from
    // printing hundreds of kilobytes of binary data.
    EXPECT_TRUE(ReadFile(folder_.file("attachment-" + std::to_string(i))) == ReadFile(message.attachments[i].dataPath));
  }
  // Non-ASCII file names are RFC 2231 parameters, not RFC 2047 words; every
  // text that is not ASCII is UTF-8.
  const std::string raw = ReadFile(path_);
  EXPECT_EQ(raw.find("iso-8859"), std::string::npos);
  EXPECT_NE(raw.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
  EXPECT_NE(raw.find("filename*=UTF-8''donn%C3%A9es%20%E6%97%A5%E6%9C%AC.bin"), std::string::npos)
      << raw.substr(0, 3000);
}

// The lines of the header `name` (its folded continuations with it) in a message's text.
std::string headerLines(const std::string& message, const std::string& name) {
  // The added newline lets a header on the very first line be found by the same pattern as the
  // others.
  const std::string text = "\n" + message;
  // Searching backwards from the blank line that ends the headers keeps text in the body from
  // being taken for a header. If there is no blank line, the whole text is searched. When a header
  // stands there twice, the last one is found.
  size_t start = text.rfind("\n" + name + ": ", text.find("\n\n"));
  if (start == std::string::npos) return {};
  size_t end = start + 1;
  do {
    // Moves to the start of the next line and goes on while that line begins with a space or tab.
    // For "To: a,\n\tb\nCc: c\n" it passes the tab line and stops at "Cc", giving "To: a,\n\tb\n".
    // If no newline is left, end becomes 0, the loop stops, and the length below wraps round, so
    // the rest of the text is returned.
    end = text.find('\n', end) + 1;
  } while (end < text.size() && (text[end] == ' ' || text[end] == '\t'));
  return text.substr(start + 1, end - start - 1);
}

// The address headers as GMime's formatter writes the same mailboxes when it
// converts every domain itself: the writer gives plain ASCII domains their
// form directly, which must change no byte (IDN domains, RFC 2047 names,
// quoted names, A-labels, case, folding of long lists).
TEST_F(StoreMime, AddressHeadersAreGMimesOwnByteForByte) {
  const std::pair<std::string, std::string> mailboxes[] = {
      {"", "plain@example.org"},
      {"Ben", "Ben.Smith+tag@Example.ORG"},
      {"Jürgen Groß", "juergen@bücher.example"},
      {"O'Brien, Pat", "pat@sub-domain.example.co.uk"},
      {"Dr. \"Who\"", "who@tardis.example"},
      {"日本語の名前がとても長くて折り返しが必要になるほどです", "nihon@例え.jp"},
      {"", "a-label@xn--bcher-kva.example"},
      {"", "upper@XN--BCHER-KVA.example"},
      {"", "hyphens@a--b.-c-.example"},
      {"", "digits@123.45.example"},
      {"", "user@example.org"},
      {"Ünïcödé local", "jürgen@example.org"},
  };
  ComposedMessage message;
  message.from = "jane@example.org";
  // Even copies go to To and odd ones to Cc, so each header gets 3 * 12 = 36 mailboxes. That makes
  // it fold many times, and the same mailbox meets the fold at different columns.
  for (size_t copy = 0; copy < 6; ++copy) {
    for (const auto& [name, address] : mailboxes) {
      message.recipients.push_back({name, address, copy % 2 == 0 ? RecipientKind::To : RecipientKind::Cc});
    }
  }
  ASSERT_TRUE(write(message).ok());
  const std::string written = ReadFile(path_);

  GMimeMessage* reference = g_mime_message_new(TRUE);
  for (const Recipient& recipient : message.recipients) {
    InternetAddress* mailbox = internet_address_mailbox_new(recipient.displayName.c_str(), recipient.address.c_str());
    // Fixes UTF-8 for encoded names, as the writer uses; left alone, GMime would pick a charset by
    // itself.
    internet_address_set_charset(mailbox, "utf-8");
    // Only To and Cc occur in this list, so two cases are enough.
    const GMimeAddressType type = recipient.kind == RecipientKind::To ? GMIME_ADDRESS_TYPE_TO : GMIME_ADDRESS_TYPE_CC;
    internet_address_list_add(g_mime_message_get_addresses(reference, type), mailbox);
    g_object_unref(mailbox);
  }
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_UNIX);
  gchar* headers = g_mime_object_get_headers(GMIME_OBJECT(reference), options);
  // GMime returns a newly allocated string that the caller must free, so it is copied first.
  const std::string expected = headers;
  g_free(headers);
  g_mime_format_options_free(options);
  g_object_unref(reference);

  for (const char* name : {"To", "Cc"}) {
    SCOPED_TRACE(name);
    const std::string lines = headerLines(expected, name);
    // A header that is not found comes back as an empty string, and two empty strings would
    // compare equal. This stops the test before that can happen.
    ASSERT_NE(lines.find("xn--bcher-kva.example"), std::string::npos) << expected;
    EXPECT_EQ(headerLines(written, name), lines);
  }
}

// A data file given open (an unnamed one of the store) is read from its
// start, whatever its shared offset says, each time the message is written,
// and stays open for its owner.
TEST_F(StoreMime, AnOpenDataFileIsWrittenWholeWhereverItsOffsetStands) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += "0123456789";
  const std::string unnamed = folder_.file("unnamed");
  const int fd = open(unnamed.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // From here the data can be reached only through the descriptor, as the attachment's path is
  // empty too. The offset still stands at the end, where the write above left it.
  unlink(unnamed.c_str());
  ComposedMessage message;
  message.recipients = {{"Ben", "ben@example.org", RecipientKind::To}};
  message.attachments = {{"a.bin", "", data.size(), fd}};
  // The second round would find no data if the first had read from the shared offset and left it
  // at the end.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(write(message).ok());
    json read = this->read();
    ASSERT_EQ(read["attachments"].size(), 1u);
    EXPECT_TRUE(ReadFile(folder_.file("attachment-0")) == data);
  }
  // fcntl fails with -1 on a closed descriptor, so this shows that neither write closed it.
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  close(fd);
}

TEST_F(StoreMime, APlainMessageIsOneTextPartWithAsciiHeadersAsWritten) {
  ComposedMessage message;
  message.from = "jane@example.org";
  message.recipients = {{"Ben", "ben@example.org", RecipientKind::To}};
  message.subject = "Plain subject";
  message.body = "Hello";
  ASSERT_TRUE(write(message).ok());
  json read = this->read();
  EXPECT_EQ(read["content_type"], "text/plain");
  // The body was given without a line end, and the written text part has one added.
  EXPECT_EQ(read["body"], "Hello\n");
  EXPECT_EQ(read["attachments"], json::array());
  // The reader gives null for a header that is absent, which is different from an empty list.
  EXPECT_EQ(read["bcc"], nullptr);
  const std::string raw = ReadFile(path_);
  EXPECT_NE(raw.find("\nSubject: Plain subject\n"), std::string::npos);
  EXPECT_NE(raw.find("\nContent-Transfer-Encoding: 7bit\n"), std::string::npos);

  // A line longer than a mail line may be is not sent as it is.
  message.body = std::string(1500, 'a');
  ASSERT_TRUE(write(message).ok());
  read = this->read();
  EXPECT_EQ(read["body"], message.body + "\n");
  EXPECT_LE(read["longest_line"], 998);
}

TEST_F(StoreMime, HeaderTextsCannotAddHeaderLines) {
  ComposedMessage message;
  message.from = "jane@example.org";
  // Each of the two line break characters becomes one space, which is why the expected name and
  // subject hold two spaces before "Bcc:". The words stay as plain text, and no Bcc header may
  // come of them.
  message.recipients = {{"Ben\r\nBcc: evil@example.net", "ben@example.org", RecipientKind::To}};
  message.subject = "Hi\r\nBcc: evil@example.net";
  message.body = "x";
  message.attachments = {{"a\r\nBcc: evil@example.net", attachment("a0", "x"), 1}};
  ASSERT_TRUE(write(message).ok());
  json read = this->read();
  EXPECT_EQ(read["bcc"], nullptr);
  EXPECT_EQ(read["to"], json::parse(R"([["Ben  Bcc: evil@example.net", "ben@example.org"]])"));
  EXPECT_EQ(read["subject"], "Hi  Bcc: evil@example.net");
}

// Also what a local transport would deliver to an account of this machine:
// an address without "@" and a domain, or one a NUL cuts short to "root".
TEST_F(StoreMime, AddressesThatCouldEndTheirHeaderOrStayLocalAreRefused) {
  // The one with a NUL is given its length, 4 + 1 + 13 = 18, because a string made from the bare
  // literal would end at the NUL. The last two end in control characters: DEL, and U+0085 as
  // UTF-8.
  const std::string addresses[] = {"ben@example.org\r\nBcc: evil@example.net",
                                   "ben@example.org, evil@example.net",
                                   "Ben <ben@example.org>",
                                   "",
                                   "ben @example.org",
                                   "root",
                                   "root@",
                                   "@bank.example",
                                   std::string("root\0@bank.example", 18),
                                   "root@bank.example\x7f",
                                   "root@bank.example\xC2\x85"};
  for (const std::string& address : addresses) {
    // Prints control characters and NUL as escapes, so the trace shows which address failed.
    SCOPED_TRACE(::testing::PrintToString(address));
    ComposedMessage message;
    message.recipients = {{"Ben", address, RecipientKind::To}};
    StoreStatus status = write(message);
    EXPECT_EQ(status.error, EINVAL);
    // An empty file means the address was refused before the first byte went out, not after part
    // of the headers.
    EXPECT_EQ(ReadFile(path_), "");
  }
  const std::string froms[] = {"<<<", "Jane <root>", "root", "Jane <jane\x01@example.org>",
                               std::string("Jane <root\0@bank.example>", 26)};
  // The sender is checked as strictly as the recipients. These messages have no recipients, so the
  // refusal can come only from the From text.
  for (const std::string& from : froms) {
    SCOPED_TRACE(::testing::PrintToString(from));
    ComposedMessage message;
    message.from = from;
    EXPECT_EQ(write(message).error, EINVAL);
    EXPECT_EQ(ReadFile(path_), "");
  }
}

TEST_F(StoreMime, AMissingDataFileIsItsError) {
  ComposedMessage message;
  message.attachments = {{"gone.bin", folder_.file("gone"), 1}};
  StoreStatus status = write(message);
  EXPECT_EQ(status.error, ENOENT);
  // The path in the message lets a reader of the error tell which of several data files is
  // missing.
  EXPECT_NE(status.message.find(folder_.file("gone")), std::string::npos);
}

// The message is so small that buffering could hold all of it to the end. The ENOSPC of /dev/full
// has to be reported even then.
TEST_F(StoreMime, AFailingWriteIsReported) {
  ComposedMessage message;
  message.body = "x";
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  StoreStatus status = WriteMime(message, full);
  close(full);
  EXPECT_EQ(status.error, ENOSPC);
}

// Peak resident memory of this process in KiB.
long peakKb(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  long value = -1;
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    // A space in the format matches any run of spaces and tabs, so the padding before the number
    // does not matter. On other lines the name does not match and value stays -1.
    if (std::sscanf(line, (std::string(field) + ": %ld kB").c_str(), &value) == 1) break;
  }
  if (status != nullptr) std::fclose(status);
  return value;
}

TEST_F(StoreMime, AHugeAttachmentIsEncodedFromItsFileWithoutBeingHeld) {
  const std::string data = folder_.file("sparse");
  const int fd = open(data.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // Only the length is set, so the 512 MiB take almost no room on disk and read as zeros.
  ASSERT_EQ(ftruncate(fd, off_t{512} << 20), 0);
  close(fd);
  ComposedMessage message;
  message.body = "big";
  message.attachments = {{"sparse.bin", data, uint64_t{512} << 20}};
  // Resets VmHWM to the present resident size.
  WriteFile("/proc/self/clear_refs", "5");
  // Taken after the peak is reset and just before the write, so that the later peak, less this
  // value, is what the write itself added.
  const long before = peakKb("VmRSS");
  // The output is about 692 MiB, since 57 bytes become 76 characters and a newline; /dev/null
  // takes it without storing it.
  const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  StoreStatus status = WriteMime(message, out);
  ASSERT_TRUE(status.ok()) << status.message;
  close(out);
  const long peak = peakKb("VmHWM");
  std::printf("VmRSS before %ld KiB, VmHWM while writing 512 MiB: %ld KiB\n", before, peak);
  RecordProperty("VmHWMKiB", std::to_string(peak));
  // The limit is 16 MiB, in KiB like the values read. Holding the 512 MiB of data or its encoded
  // form would pass it many times over, while buffers of a few megabytes fit.
  EXPECT_LT(peak - before, 16 * 1024);
}

}  // namespace
