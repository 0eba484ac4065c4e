// Attachment bodies written in blocks of a megabyte against the same message
// written through GMime's own filters: the same bytes, once the boundary,
// Message-Id and Date (new at each write) are made alike.
#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provider/base/GMimeLibrary.h"
#include "provider/mime/AttachmentBody.h"
#include "provider/mime/MimeWriter.h"
#include "tests/provider/SameMail.h"
#include "tests/provider/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using postern::provider::Attachment;
using postern::provider::AttachmentBodies;
using postern::provider::ComposedMessage;
using postern::provider::RecipientKind;
using postern::provider::StoreStatus;
using postern::provider::WriteMime;
using postern::testing::ReadFile;
using postern::testing::SameMail;
using postern::testing::TempFolder;
using postern::testing::WriteFile;

// 1 MiB is 57 * 18396 + 4 bytes, so offset kBlock lies inside a base64 line and also inside a
// 3-byte group. Encoding that restarted there without carrying bytes over would give other text.
constexpr size_t kBlock = size_t{1} << 20;

// The standard fixes the numbers of mt19937, so a seed gives the same bytes on every run. The cast
// keeps the low eight bits of each number.
std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Writes one message by both ways of encoding bodies and compares the results. Data files live in
// folder_ for the length of one test, and the output file is overwritten by each write, which is
// why write() returns its content and not its path.
class StoreMimeBody : public ::testing::Test {
 protected:
  std::string write(const ComposedMessage& message, AttachmentBodies bodies) {
    const std::string path = folder_.file("message.eml");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const StoreStatus status = WriteMime(message, fd, bodies);
    close(fd);
    EXPECT_TRUE(status.ok()) << status.message;
    return ReadFile(path);
  }
  // The counter gives each data file its own name on disk, so attachments with equal or empty
  // names, or names with unusual characters, do not overwrite one another.
  Attachment attachment(const std::string& name, const std::string& data) {
    const std::string path = folder_.file("data-" + std::to_string(files_++));
    WriteFile(path, data);
    return {name, path, data.size()};
  }
  void expectTheSame(const ComposedMessage& message) {
    const std::string blocks = write(message, AttachmentBodies::InBlocks);
    const std::string filters = write(message, AttachmentBodies::ThroughGMimeFilters);
    // Makes sure the reference really holds a base64 body, since two mails without one could be
    // alike and show nothing about the encoding.
    ASSERT_NE(filters.find("Content-Transfer-Encoding: base64"), std::string::npos);
    EXPECT_TRUE(SameMail(blocks, filters));
  }

  TempFolder folder_{"store-mime-body"};
  int files_ = 0;
};

// Sizes about the 3-byte groups, the 57-byte lines and the read blocks.
TEST_F(StoreMimeBody, EverySizeIsWrittenAsGMimeWritesIt) {
  // 1 and 2 bytes need padding and 3 do not. 57 bytes fill one line of 76 characters, so 56 and 58
  // fall just short and just over, and 114 fills two. The last size adds a full line and one byte
  // after three blocks.
  const size_t sizes[] = {0, 1, 2, 3, 4, 56, 57, 58, 114, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 58};
  for (const size_t size : sizes) {
    SCOPED_TRACE(size);
    ComposedMessage message;
    message.recipients = {{"Ben", "ben@example.org", RecipientKind::To}};
    message.subject = "Size";
    message.attachments = {attachment("data.bin", randomBytes(size, static_cast<unsigned>(size)))};
    expectTheSame(message);
  }
}

// A sparse file, its holes where blocks begin and end and where they do not,
// is read as the zeros it holds.
TEST_F(StoreMimeBody, ASparseFileIsWrittenAsGMimeWritesIt) {
  const std::string path = folder_.file("sparse");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Each piece is 70000 bytes long. The first ends there, well inside a block; the second starts
  // 1000 bytes past a block edge, and the third exactly on one. What lies between them is never
  // written and reads as zeros.
  for (const off_t at : {off_t{0}, off_t{3 * kBlock + 1000}, off_t{5 * kBlock}}) {
    const std::string bytes = randomBytes(70000, static_cast<unsigned>(at));
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  }
  // Lengthens the file without writing, so it ends in a hole that stops 5 bytes past a block edge.
  // The size given with the attachment has to match.
  ASSERT_EQ(ftruncate(fd, 8 * kBlock + 5), 0);
  close(fd);
  ComposedMessage message;
  message.attachments = {{"sparse.bin", path, 8 * kBlock + 5}};
  expectTheSame(message);
}

// Several parts after a text, names that need RFC 2231 (one long enough to
// be split), a text type with its charset, and a data file given open.
TEST_F(StoreMimeBody, AMessageOfSeveralAttachmentsIsWrittenAsGMimeWritesIt) {
  ComposedMessage message;
  message.from = "Jane Doe <jane@example.org>";
  message.recipients = {{"Jürgen Groß", "juergen@example.org", RecipientKind::To}};
  message.subject = "Grüße";
  message.body = "Zeile eins\r\nZeile zwei\r\n";
  message.attachments = {
      attachment("données 日本.bin", randomBytes(kBlock + 57, 1)),
      attachment("Rechnungsübersicht für das Geschäftsjahr mit sehr langem Namen, über die Zeile hinaus.pdf",
                 randomBytes(5000, 2)),
      attachment("notes.txt", "text\nwith lines\n"),
      attachment("", "no name"),
  };
  const std::string given = randomBytes(2 * kBlock, 3);
  const int fd = open(folder_.file("given").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The leading :: is needed because the fixture's own write() hides the system call. The call
  // leaves the offset at the end of the file, yet both writes of the message have to find all the
  // data.
  ASSERT_EQ(::write(fd, given.data(), given.size()), static_cast<ssize_t>(given.size()));
  message.attachments.push_back({"given.bin", "", given.size(), fd});
  expectTheSame(message);
  EXPECT_NE(write(message, AttachmentBodies::InBlocks).find("filename*=UTF-8''donn%C3%A9es"), std::string::npos);
  // The descriptor stays this test's to close, and only after the last write that reads from it.
  close(fd);
}

// CRLF lines are left to GMime, whose newline filter makes them.
TEST(AttachmentBody, CrlfLinesAreGMimesToWrite) {
  postern::provider::InitialiseGMime();
  TempFolder folder("attachment-body");
  const std::string data = randomBytes(kBlock + 100, 4);
  WriteFile(folder.file("data"), data);
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  std::vector<std::string> written;
  // The block-written part comes first, so written[0] is its output and written[1] is that of
  // GMime's plain part.
  for (GMimePart* part : {postern::provider::NewBlockWrittenPart("application", "octet-stream"),
                          g_mime_part_new_with_type("application", "octet-stream")}) {
    // The stream takes over the descriptor and closes it when it is released, so each round opens
    // the file anew and reads from its start.
    GMimeStream* file = g_mime_stream_fs_new(open(folder.file("data").c_str(), O_RDONLY | O_CLOEXEC));
    GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(file, GMIME_CONTENT_ENCODING_DEFAULT);
    g_mime_part_set_content(part, content);
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    GMimeStream* out = g_mime_stream_mem_new();
    ASSERT_GT(g_mime_object_write_to_stream(GMIME_OBJECT(part), options, out), 0);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    written.emplace_back(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(out);
    g_object_unref(content);
    g_object_unref(file);
    g_object_unref(part);
  }
  g_mime_format_options_free(options);
  // Shows that the CRLF option took effect. The comparison after it uses EXPECT_TRUE so that a
  // failure does not print more than a megabyte of base64.
  EXPECT_NE(written[0].find("\r\n"), std::string::npos);
  EXPECT_TRUE(written[0] == written[1]);
}

// /dev/full opens like any file but fails each write with ENOSPC. With three blocks of data the
// test needs that error to come back as the status of the whole message.
TEST_F(StoreMimeBody, AFailingWriteOfABodyIsReported) {
  ComposedMessage message;
  message.attachments = {attachment("data.bin", randomBytes(3 * kBlock, 5))};
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const StoreStatus status = WriteMime(message, full);
  close(full);
  EXPECT_EQ(status.error, ENOSPC);
}

}  // namespace
