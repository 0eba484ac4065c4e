// Addresses through postern-broker with the real provider and a vCard file:
// OutlookGetAddrs turns groups (nested, in cycles) into their members'
// addresses and Exchange-style contacts into their SMTP addresses, and a mail
// sent to them is written with those addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/broker-provider/ProviderBroker.h"

namespace {

using namespace postern::testing;

std::string Card(const std::string& lines, const std::string& version = "4.0") {
  return "BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + lines + "END:VCARD\r\n";
}

// Team holds Anna, Sub (which holds Ben and Team again) and a plain address;
// Self holds itself; Jane is an Exchange-style entry; Sub is in the 3.0 form.
const std::string kContacts =
    Card("UID:urn:uuid:anna\r\nFN:Anna Adams\r\nNICKNAME:Annie\r\nEMAIL:anna@example.org\r\n") +
    Card("UID:ben\r\nFN:Ben Berg\r\nEMAIL;TYPE=INTERNET:ben@example.org\r\n", "3.0") +
    Card(
        "UID:jane\r\nFN:Jane Doe\r\nEMAIL:jane@corp.example\r\n"
        "X-LEGACYDN:/o=Corp/ou=Admin/cn=Recipients/cn=jane\r\n") +
    Card(
        "UID:urn:uuid:team\r\nKIND:group\r\nFN:Team\r\nMEMBER:urn:uuid:anna\r\nMEMBER:urn:uuid:sub\r\n"
        "MEMBER:mailto:carl@example.org\r\n") +
    Card(
        "UID:sub\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nFN:Sub\r\nX-ADDRESSBOOKSERVER-MEMBER:urn:uuid:ben\r\n"
        "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:team\r\n",
        "3.0") +
    Card("UID:self\r\nKIND:group\r\nFN:Self\r\nMEMBER:urn:uuid:self\r\nMEMBER:mailto:solo@example.org\r\n") +
    Card("UID:bob\r\nFN:Bob M\xC3\xBCller\r\nEMAIL:b.mueller@example.org\r\n");

class ProviderAddressesTest : public ::testing::Test {
 protected:
  ProviderAddressesTest() {
    WriteFile(user.path("contacts.vcf"), kContacts);
    fs::create_directory(user.path("sent-by-transport"));
    const std::string transport =
        user.writeScript("record-send", "#!/bin/sh\ncat > '" + user.path("sent-by-transport") + "/0.eml'\n");
    user.writeProfiles(
        "[profile.Work]\nstore = \"~/Mail\"\ncontacts = \"~/contacts.vcf\"\n"
        "from = \"jane@example.org\"\nsend = [\"" +
        transport + "\", \"-t\"]\n");
  }

  ProviderUser user;
};

TEST_F(ProviderAddressesTest, OutlookGetAddrsAnswersGroupsAndExchangeContactsAsAddresses) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> request;
    std::map<std::string, std::string> answer;
  } cases[] = {
      {"a group with a nested group that holds it again",
       {{"to", "Team"}},
       {{"error", "0"}, {"to", "anna@example.org;ben@example.org;carl@example.org"}}},
      {"a group that holds itself", {{"to", "self"}}, {{"error", "0"}, {"to", "solo@example.org"}}},
      {"an Exchange-style contact, a nickname and an address",
       {{"to", "Jane Doe"}, {"cc", "annie"}, {"bcc", "Zed <zed@example.org>"}},
       {{"error", "0"}, {"to", "jane@corp.example"}, {"cc", "anna@example.org"}, {"bcc", "zed@example.org"}}},
      // Without a dialog helper the resolve dialog counts as cancelled
      // (MAPI_E_USER_CANCEL): the text stays as it was.
      {"a name nobody has", {{"to", "Nobody"}}, {{"error", "-2147221229"}, {"to", "Nobody"}}},
      // Names as people look for them: a surname without its accent, a word,
      // the local part; a text with @ is an address as written.
      {"a surname typed without its accent", {{"to", "muller"}}, {{"error", "0"}, {"to", "b.mueller@example.org"}}},
      {"a prefix of a surname and of a local part",
       {{"to", "ADA"}, {"cc", "b.mue"}},
       {{"error", "0"}, {"to", "anna@example.org"}, {"cc", "b.mueller@example.org"}}},
      {"anna@ is no one's address", {{"to", "anna@"}}, {{"error", "-2147221229"}, {"to", "anna@"}}},
  };
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CQueryString query;
    query.name = CEncodedString("OutlookGetAddrs");
    for (const auto& [key, value] : c.request) query.params[CEncodedString(key)] = CEncodedString(value.c_str());
    query.params[CEncodedString("parent")] = CEncodedString("5");
    CQueryString response;
    response.parse(CEncodedString(broker.ask(CEncodedString::utf8Copy(query.serialize()).asUtf8()).c_str()));
    EXPECT_EQ(CEncodedString::utf8Copy(response.name).asUtf8(), std::string("SendMailResponse"));
    std::map<std::string, std::string> answer;
    for (const auto& [key, value] : response.params) {
      answer[CEncodedString::utf8Copy(key).asUtf8()] = CEncodedString::utf8Copy(value).asUtf8();
    }
    EXPECT_EQ(answer, c.answer);
  }
  EXPECT_EQ(broker.end(), 0);
  // The Exchange lookup's temporary message left nothing in the store.
  EXPECT_EQ(user.storeFiles(user.path("Mail")), std::vector<std::string>());
}

TEST_F(ProviderAddressesTest, AMailToAGroupAndAnExchangeContactIsWrittenWithTheirAddresses) {
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  EXPECT_EQ(broker.ask(ProviderPayload("SendMail", {{"silent", "1"}, {"to", "Team"}, {"cc", "Jane Doe"}})),
            "SendMailResponse?error=0&result=1");
  EXPECT_EQ(broker.end(), 0);
  EXPECT_EQ(broker.broker.standardError(), "");
  Json mail = ReadMail(user.path("sent-by-transport/0.eml"));
  EXPECT_EQ(mail["headers"]["To"], "Anna Adams <anna@example.org>, Ben Berg <ben@example.org>, carl@example.org");
  EXPECT_EQ(mail["headers"]["Cc"], "Jane Doe <jane@corp.example>");
}

TEST_F(ProviderAddressesTest, AQuotedNameWithACommaOrSemicolonIsOneRecipient) {
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  EXPECT_EQ(broker.ask(ProviderPayload("SendMail", {{"silent", "1"},
                                                    {"to", "\"Doe, Jane\" <jane@example.org>, Anna Adams"},
                                                    {"cc", "\"Roe; Rick\" <rick@example.org>"}})),
            "SendMailResponse?error=0&result=1");
  EXPECT_EQ(broker.end(), 0);
  EXPECT_EQ(broker.broker.standardError(), "");
  Json mail = ReadMail(user.path("sent-by-transport/0.eml"));
  EXPECT_EQ(mail["defects"], Json::array());
  EXPECT_EQ(mail["headers"]["To"], "\"Doe, Jane\" <jane@example.org>, Anna Adams <anna@example.org>");
  EXPECT_EQ(mail["headers"]["Cc"], "\"Roe; Rick\" <rick@example.org>");
}

TEST_F(ProviderAddressesTest, AnAddressNamedTwiceInAHeaderIsWrittenThereOnce) {
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  // Anna through Team, by name, by her address in two spellings; Ben in Cc
  // twice and in Bcc once.
  EXPECT_EQ(broker.ask(ProviderPayload("SendMail", {{"silent", "1"},
                                                    {"to", "Team;Anna Adams;anna@example.org;ANNA@Example.org"},
                                                    {"cc", "ben@example.org;Ben Berg;anna@example.org"},
                                                    {"bcc", "Ben Berg"}})),
            "SendMailResponse?error=0&result=1");
  EXPECT_EQ(broker.end(), 0);
  EXPECT_EQ(broker.broker.standardError(), "");
  Json mail = ReadMail(user.path("sent-by-transport/0.eml"));
  EXPECT_EQ(mail["headers"]["To"], "Anna Adams <anna@example.org>, Ben Berg <ben@example.org>, carl@example.org");
  EXPECT_EQ(mail["headers"]["Cc"], "Ben Berg <ben@example.org>, Anna Adams <anna@example.org>");
  EXPECT_EQ(mail["headers"]["Bcc"], "Ben Berg <ben@example.org>");
}

// Typed mailboxes as GMime reads and writes them: an encoded name, a comment
// as the name, and an internationalised domain, which goes into the header in
// its ASCII form.
TEST_F(ProviderAddressesTest, TypedMailboxesAreReadAndWrittenAsMailProgramsDo) {
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  EXPECT_EQ(broker.ask(ProviderPayload("SendMail", {{"silent", "1"},
                                                    {"to",
                                                     "=?utf-8?q?J=C3=BCrgen?= <juergen@example.org>;"
                                                     "zed@example.org (Zed Z)"},
                                                    {"cc",
                                                     "M\xC3\xBCller <m@b\xC3\xBC"
                                                     "cher.example>"}})),
            "SendMailResponse?error=0&result=1");
  EXPECT_EQ(broker.end(), 0);
  EXPECT_EQ(broker.broker.standardError(), "");
  const std::string raw = ReadFile(user.path("sent-by-transport/0.eml"));
  Json mail = ReadMail(user.path("sent-by-transport/0.eml"));
  EXPECT_EQ(mail["defects"], Json::array());
  EXPECT_EQ(mail["headers"]["To"], "J\xC3\xBCrgen <juergen@example.org>, Zed Z <zed@example.org>");
  EXPECT_EQ(mail["headers"]["Cc"], "M\xC3\xBCller <m@xn--bcher-kva.example>");
  const std::string headers = raw.substr(0, raw.find("\n\n"));
  EXPECT_TRUE(std::all_of(headers.begin(), headers.end(), [](char c) { return (c & 0x80) == 0; })) << headers;
}

}  // namespace
