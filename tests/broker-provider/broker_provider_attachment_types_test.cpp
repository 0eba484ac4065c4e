// Each attachment's Content-Type through postern-broker with the real
// provider: small real files of common kinds, made here, sent silently and
// in a draft, read back by Python's email package byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/broker-provider/ProviderBroker.h"

namespace {

using namespace postern::testing;

// The smallest beginnings by which the shared MIME database knows each kind.
const std::string kPdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< >>\nendobj\ntrailer\n<< >>\n%%EOF\n";
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 29);
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\1\1\0\0\1\0\1\0\0\xFF\xD9", 22);
// A zip archive's local header, as every Office Open XML file begins.
const std::string kZip = std::string("PK\3\4\x14\0\0\0\0\0\0\0!\0", 14) + "[Content_Types].xml";

struct Kind {
  const char* fileName;
  std::string bytes;
  const char* contentType;
  const char* charset;  // "": none
};

const Kind kKinds[] = {
    {"report.pdf", kPdf, "application/pdf", ""},
    {"picture.png", kPng, "image/png", ""},
    {"photo.jpg", kJpeg, "image/jpeg", ""},
    {"gr\xC3\xBC\xC3\x9F"
     "e.txt",
     "Gr\xC3\xBC\xC3\x9F"
     "e aus M\xC3\xBCnchen\n",
     "text/plain", "utf-8"},
    {"latin1.txt",
     "Gr\xFC\xDF"
     "e aus M\xFCnchen\n",
     "text/plain", ""},
    {"letter.docx", kZip, "application/vnd.openxmlformats-officedocument.wordprocessingml.document", ""},
    {"empty", "", "application/octet-stream", ""},
    {"empty.txt", "", "text/plain", "utf-8"},
    {"notes", "plain words\n", "text/plain", "utf-8"},
    {"scan", kPng, "image/png", ""},
    {"not-a-pdf.pdf", kPng, "image/png", ""},
    {"table.csv", "a,b\n1,2\n", "text/csv", "utf-8"},
    // A saved mail keeps its name but not its type: a message/rfc822 body may not be base64.
    {"forwarded.eml", "From: x@example.org\nSubject: inner\n\nhello\n", "application/octet-stream", ""},
    {"noise.bin", std::string("\x01\x02\x03\x00\xFE\xFF\x80\x81", 8), "application/octet-stream", ""},
};

class ProviderAttachmentTypesTest : public ::testing::Test {
 protected:
  ProviderAttachmentTypesTest() {
    user.writeProfiles("[profile.Work]\nstore = \"~/Mail\"\nfrom = \"Jane Doe <jane@example.org>\"\n");
    for (const Kind& kind : kKinds) {
      files.push_back(user.shared(kind.fileName));
      WriteFile(files.back(), kind.bytes);
    }
  }

  std::string attachments() const {
    std::string joined;
    for (const std::string& file : files) joined += (joined.empty() ? "" : ";") + file;
    return joined;
  }

  void expectTypes(const std::string& message) {
    Json mail = ReadMail(message, files);
    EXPECT_EQ(mail["defects"], Json::array());
    ASSERT_EQ(mail["attachments"].size(), std::size(kKinds));
    for (size_t i = 0; i < std::size(kKinds); ++i) {
      const Kind& kind = kKinds[i];
      SCOPED_TRACE(kind.fileName);
      const Json& part = mail["attachments"][i];
      EXPECT_EQ(part["filename"], kind.fileName);
      EXPECT_EQ(part["content_type"], kind.contentType);
      EXPECT_EQ(part["charset"], *kind.charset != '\0' ? Json(kind.charset) : Json(nullptr));
      EXPECT_EQ(part["disposition"], "attachment");
      EXPECT_EQ(part["same"], true);
    }
  }

  ProviderUser user;
  std::vector<std::string> files;
};

TEST_F(ProviderAttachmentTypesTest, EachAttachmentIsTypedByItsBytesAndName) {
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  EXPECT_EQ(broker.ask(ProviderPayload("SendMail",
                                       {{"silent", "1"}, {"to", "anna@example.org"}, {"attachment", attachments()}})),
            "SendMailResponse?error=0&result=1");
  EXPECT_EQ(broker.end(), 0);
  EXPECT_EQ(broker.broker.standardError(), "");
  // Without a transport the message waits in the Outbox.
  std::vector<std::string> queued = user.messages(user.path("Mail"), ".Outbox");
  ASSERT_EQ(queued.size(), 1u);
  expectTypes(queued[0]);
}

TEST_F(ProviderAttachmentTypesTest, ADraftTypesItsAttachmentsAlike) {
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  EXPECT_EQ(broker.ask(ProviderPayload("SendMail", {{"to", "anna@example.org"}, {"attachment", attachments()}})),
            "SendMailResponse?error=0&result=1");
  EXPECT_EQ(broker.end(), 0);
  std::vector<std::string> drafts = user.messages(user.path("Mail"), ".Drafts");
  ASSERT_EQ(drafts.size(), 1u);
  expectTypes(drafts[0]);
}

}  // namespace
