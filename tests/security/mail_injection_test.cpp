// Outside text in a mail through postern-broker and the real provider: line
// breaks in a subject, a recipient's name or a file name must not add a
// header, and no recipient may become an argument of the transport command.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/broker-provider/ProviderBroker.h"

namespace {

using namespace postern::testing;

class MailInjectionTest : public ::testing::Test {
 protected:
  MailInjectionTest() {
    fs::create_directory(sentOut());
    // A sendmail stand-in that keeps the message and its arguments, one a line.
    transport =
        user.writeScript("record-send", "#!/bin/sh\ncat > '" + sentOut() + "/mail.eml'\nprintf '%s\\n' \"$@\" > '" +
                                            sentOut() + "/mail.args'\n");
    user.writeProfiles(profiles());
  }

  std::string profiles(const std::string& extra = "") const {
    return "default = \"Work\"\n[profile.Work]\nstore = \"~/Mail\"\nfrom = \"Jane <jane@example.org>\"\n" + extra +
           "send = [\"" + transport + "\", \"-t\", \"-oi\"]\n";
  }

  std::string sentOut() const { return user.path("sent-by-transport"); }

  // Sends one silent mail; the broker's answer.
  std::string send(std::initializer_list<std::pair<const char*, std::string>> params) {
    ProviderBroker broker(user);
    if (!broker.connect()) {
      ADD_FAILURE() << broker.broker.standardError();
      return "";
    }
    std::vector<std::pair<const char*, std::string>> all(params);
    CQueryString query;
    query.name = CEncodedString("SendMail");
    query.params[CEncodedString("silent")] = CEncodedString("1");
    for (const auto& [key, value] : all) query.params[CEncodedString(key)] = CEncodedString(value.c_str());
    const std::string answer = broker.ask(CEncodedString::utf8Copy(query.serialize()).asUtf8());
    EXPECT_EQ(broker.end(), 0);
    return answer;
  }

  ProviderUser user;
  std::string transport;
};

// The names of the header lines of every header block (the message's and each
// part's), in order; a folded line continues its header and adds none.
std::vector<std::string> HeaderNames(const std::string& message) {
  std::vector<std::string> names;
  std::istringstream lines(message);
  bool inHeaders = true;
  std::string previous;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      inHeaders = false;
    } else if (line.rfind("--", 0) == 0) {
      inHeaders = true;  // a boundary: a part's headers follow
    } else if (inHeaders && line[0] != ' ' && line[0] != '\t') {
      names.push_back(line.substr(0, line.find(':')));
    }
  }
  return names;
}

TEST_F(MailInjectionTest, LineBreaksInSubjectRecipientNameAndFileNameAddNoHeader) {
  // What the writer puts in every such mail, in its order: nothing more.
  const std::vector<std::string> plainHeaders = {"Date",
                                                 "From",
                                                 "Subject",
                                                 "To",
                                                 "Message-Id",
                                                 "MIME-Version",
                                                 "Content-Type",
                                                 "Content-Type",
                                                 "Content-Transfer-Encoding",
                                                 "Content-Type",
                                                 "Content-Transfer-Encoding",
                                                 "Content-Disposition"};
  for (const std::string brk : {"\r\n", "\n", "\r"}) {
    const std::string injected = brk + "Bcc: evil@example.net" + brk + "X-Injected: 1";
    // A contact whose name holds the break too (vCard writes a line break as "\n").
    std::string escaped = injected;
    for (size_t at = 0; (at = escaped.find_first_of("\r\n", at)) != std::string::npos;) escaped.replace(at, 1, "\\n");
    WriteFile(user.path("contacts.vcf"),
              "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bert" + escaped + "\r\nEMAIL:bert@example.org\r\nEND:VCARD\r\n");
    user.writeProfiles(profiles("contacts = \"~/contacts.vcf\"\n"));
    const std::string plainFile = user.shared("plain.txt");
    const std::string hostileFile = user.shared("a" + injected + ".txt");
    WriteFile(plainFile, "data");
    WriteFile(hostileFile, "data");
    struct Case {
      const char* name;
      std::string to, subject, attachment;
      bool refused;  // the broker may refuse it instead of sending it
    } cases[] = {
        {"subject", "ben@example.org", "Hi" + injected, plainFile, false},
        {"file name", "ben@example.org", "Hi", hostileFile, false},
        {"contact's name", "Bert", "Hi", plainFile, false},
        {"recipient's name in the request", "Ben" + injected + " <ben@example.org>", "Hi", plainFile, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(brk) + " in the " + c.name);
      fs::remove(sentOut() + "/mail.eml");
      const std::string answer =
          send({{"to", c.to}, {"subject", c.subject}, {"message", "body"}, {"attachment", c.attachment}});
      if (answer != "SendMailResponse?error=0&result=1") {
        EXPECT_TRUE(c.refused) << answer;
        EXPECT_FALSE(fs::exists(sentOut() + "/mail.eml"));
        continue;
      }
      const std::string raw = ReadFile(sentOut() + "/mail.eml");
      ASSERT_FALSE(raw.empty());
      EXPECT_EQ(HeaderNames(raw), plainHeaders) << raw;
      Json mail = ReadMail(sentOut() + "/mail.eml");
      EXPECT_EQ(mail["defects"], Json::array());
      EXPECT_FALSE(mail["headers"].contains("Bcc"));
      ASSERT_EQ(mail["attachments"].size(), 1u);
      EXPECT_EQ(mail["attachments"][0]["size"], 4);
    }
    fs::remove(hostileFile);
  }
}

TEST_F(MailInjectionTest, RecipientsNeverBecomeTransportArguments) {
  // A hostile contact too: its address is what the broker takes for "Opt".
  WriteFile(user.path("contacts.vcf"),
            "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Opt\r\nEMAIL:-C/tmp/evil.cf@example.org\r\nEND:VCARD\r\n");
  user.writeProfiles(profiles("contacts = \"~/contacts.vcf\"\n"));
  struct Case {
    std::string to;
    std::string address;  // where the mail goes; empty: the text resolves to no address and nothing is sent
  } cases[] = {
      {"-oQ/tmp/x", ""},
      {"--help", ""},
      {"-t", ""},
      {"--", ""},
      {"-oQ/tmp/x@example.org", "-oQ/tmp/x@example.org"},
      {"--help@example.org", "--help@example.org"},
      {"Opt", "-C/tmp/evil.cf@example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    fs::remove(sentOut() + "/mail.args");
    fs::remove(sentOut() + "/mail.eml");
    const std::string answer = send({{"to", c.to}, {"subject", "s"}, {"message", "body"}});
    if (c.address.empty()) {
      EXPECT_NE(answer, "SendMailResponse?error=0&result=1");
      EXPECT_FALSE(fs::exists(sentOut() + "/mail.args"));
      continue;
    }
    EXPECT_EQ(answer, "SendMailResponse?error=0&result=1");
    // The profile's arguments alone; the transport reads the recipients from the message.
    EXPECT_EQ(ReadFile(sentOut() + "/mail.args"), "-t\n-oi\n");
    Json mail = ReadMail(sentOut() + "/mail.eml");
    EXPECT_NE(mail["headers"].value("To", "").find(c.address), std::string::npos) << mail.dump();
  }
}

}  // namespace

// A NUL in a card's address once made "root\0@bank.example" the local account
// "root": the address was checked whole and then passed on as C text. Every
// control character, from a card or typed in the request, makes the text no
// address; the name alone resolves to nothing a mail can go to.
TEST_F(MailInjectionTest, AControlCharacterInAnAddressMakesItNoAddress) {
  const std::string card =
      "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bank Support\r\nEMAIL:root" + std::string(1, '\0') +
      "@bank.example\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bell\r\nEMAIL:bell\x07@bank.example\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Next Line\r\nEMAIL:nel@bank.example\xC2\x85\r\nEND:VCARD\r\n";
  WriteFile(user.path("contacts.vcf"), card);
  user.writeProfiles(profiles("contacts = \"~/contacts.vcf\"\n"));
  for (const std::string to :
       {"Bank Support", "Bell", "Next Line", "tab\t@bank.example", "Bob <bob\x1b@bank.example>"}) {
    SCOPED_TRACE(testing::PrintToString(to));
    fs::remove(sentOut() + "/mail.eml");
    ProviderBroker broker(user);
    ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
    const std::string addresses = broker.ask(ProviderPayload("OutlookGetAddrs", {{"to", to}}));
    EXPECT_EQ(addresses.find("error=0"), std::string::npos) << addresses;
    EXPECT_EQ(addresses.find("root"), std::string::npos) << addresses;
    EXPECT_NE(broker.ask(ProviderPayload("SendMail", {{"silent", "1"}, {"to", to}, {"subject", "s"}})),
              "SendMailResponse?error=0&result=1");
    EXPECT_EQ(broker.end(), 0);
    EXPECT_FALSE(fs::exists(sentOut() + "/mail.eml"));
  }
}
