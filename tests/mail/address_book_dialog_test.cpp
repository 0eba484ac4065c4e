// OutlookGetAddrs against the scriptable provider: resolution, the address
// book dialog with its wells and caption, and what the response carries when
// resolution or the dialog fails or is cancelled.
#include "mail/AddressBookDialog.h"

#include <gtest/gtest.h>

#include <string>

#include "mapi/Codes.h"
#include "tests/mail/MailScripts.h"
#include "tests/mail/TestProvider.h"

namespace {

using postern::testing::ExpectInitializationsEndedClean;
using postern::testing::HandlerCalls;
using postern::testing::HandleRequest;
using postern::testing::HandlerOutcome;
using postern::testing::Json;
using postern::testing::MailScript;
using postern::testing::Params;
using postern::testing::Person;
using postern::testing::TestProvider;

// Matches the text HandlerOutcome::value returns for a missing key, so a case can tell a kind left
// out of the response from one answered with an empty text.
constexpr char kAbsent[] = "<absent>";

HandlerOutcome GetAddrs(const QueryParams& request) { return HandleRequest("OutlookGetAddrs", request); }

// Jürgen goes in after the two people of MailScript, so the book's positions are Anna 0, Ben 1 and
// Jürgen 2; the dialog scripts below choose entries by these numbers. He is added after `more` is
// merged, so he is in the book whatever keys a case brings. The escapes are the UTF-8 bytes of the
// umlaut.
Json Script(const Json& more = Json::object()) {
  Json script = MailScript(more);
  script["addressBook"].push_back(Person("J\xC3\xBCrgen", "j\xC3\xBCrgen@example.org", "c1"));
  return script;
}

TEST(AddressBookDialogTest, ResolvesTheTextsAndAnswersOnlyTheKindsAsked) {
  struct Case {
    const char* name;
    QueryParams request;
    const char* to;
    const char* cc;
    const char* bcc;
  } cases[] = {
      {"no dialog asked", Params({{"to", "Anna;Ben"}, {"cc", "Ben"}}), "anna@example.org;ben@example.org",
       "ben@example.org", kAbsent},
      {"ShowAddressBook 0", Params({{"bcc", "Anna"}, {"ShowAddressBook", "0"}}), kAbsent, kAbsent, "anna@example.org"},
      {"an empty text", Params({{"to", ""}, {"cc", "Ben"}}), "", "ben@example.org", kAbsent},
      {"non-ASCII name", Params({{"to", "J\xC3\xBCrgen"}}), "j\xC3\xBCrgen@example.org", kAbsent, kAbsent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProvider provider;
    provider.writeScript(Script());
    HandlerOutcome outcome = GetAddrs(c.request);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.value("to"), c.to);
    EXPECT_EQ(outcome.value("cc"), c.cc);
    EXPECT_EQ(outcome.value("bcc"), c.bcc);
    Json book = provider.calls("IMAPISession::OpenAddressBook").at(0);
    EXPECT_EQ(book["uiParam"], 0);
    EXPECT_EQ(book["flags"], 0);
    EXPECT_EQ(provider.calls("IAddrBook::ResolveName").at(0)["flags"], 8);  // the dialog is always allowed
    EXPECT_TRUE(provider.calls("IAddrBook::Address").empty());
    ExpectInitializationsEndedClean(provider, 1);
  }
}

TEST(AddressBookDialogTest, DialogHasAWellPerKindAskedAndItsChoiceIsAnswered) {
  struct Case {
    const char* name;
    QueryParams request;
    Json dialog;
    Json wells;
    const char* caption;
    const char* to;
    const char* cc;
    const char* bcc;
    const char* first;  // the address of the list's first entry as the dialog gets it
  } cases[] = {
      {"to and bcc, choice made",
       Params({{"to", "Anna"}, {"bcc", "Ben"}, {"ShowAddressBook", "1"}}),
       {{"choose",
         Json::array({{{"entry", 1}, {"type", 1}}, {{"entry", 0}, {"type", 3}}, {{"entry", 2}, {"type", 2}}})}},
       Json::array({1, 3}),
       "Address Book",
       "ben@example.org",
       kAbsent,
       "anna@example.org",
       "anna@example.org"},
      {"all three, list kept",
       Params({{"to", "Anna"}, {"cc", "Ben"}, {"bcc", ""}, {"ShowAddressBook", "7"}, {"caption", "Pick recipients"}}),
       Json::object(), Json::array({1, 2, 3}), "Pick recipients", "anna@example.org", "ben@example.org", "",
       "anna@example.org"},
      {"only cc, empty caption", Params({{"cc", "Ben"}, {"ShowAddressBook", "1"}, {"caption", ""}}), Json::object(),
       Json::array({2}), "", kAbsent, "ben@example.org", kAbsent, "ben@example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProvider provider;
    provider.writeScript(Script({{"addressDialog", c.dialog}}));
    QueryParams request = c.request;
    request[CEncodedString("parent")] = CEncodedString("-5");
    HandlerOutcome outcome = GetAddrs(request);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.value("to"), c.to);
    EXPECT_EQ(outcome.value("cc"), c.cc);
    EXPECT_EQ(outcome.value("bcc"), c.bcc);
    std::vector<Json> dialogs = provider.calls("IAddrBook::Address");
    ASSERT_EQ(dialogs.size(), 1u);
    const Json& dialog = dialogs[0];
    // "parent" is signed; handles are 32 bits wide.
    EXPECT_EQ(dialog["uiParam"], 4294967291u);
    EXPECT_EQ(provider.calls("IAddrBook::ResolveName").at(0)["uiParam"], 4294967291u);
    EXPECT_EQ(dialog["ulFlags"], 0x21);  // DIALOG_MODAL | AB_RESOLVE
    EXPECT_EQ(dialog["caption"], c.caption);
    EXPECT_EQ(dialog["cDestFields"], c.wells.size());
    EXPECT_EQ(dialog["destComps"], c.wells);
    EXPECT_EQ(dialog["nDestFieldFocus"], 0);
    EXPECT_EQ(dialog["destTitles"], false);
    EXPECT_EQ(dialog["newEntryTitle"], nullptr);
    EXPECT_EQ(dialog["destWellsTitle"], nullptr);
    EXPECT_EQ(dialog["containerEntryId"], false);
    EXPECT_EQ(dialog["callbacks"], false);
    // The dialog starts from the resolved list.
    EXPECT_EQ(dialog["entries"][0][2]["value"], c.first);
    ExpectInitializationsEndedClean(provider, 1);
  }
}

// On failure the response falls back to the request's own text, cut at the first separator, which
// may be a semicolon or a comma: "Nobody;Anna" gives "Nobody" and "Jürgen,Ben" gives "Jürgen".
// This holds even when resolution had worked and only the dialog was cancelled, so the answer is
// "Anna" and not her address. The status still carries the error.
TEST(AddressBookDialogTest, FailedOrCancelledStepsLeaveTheFirstNameOfEachText) {
  struct Case {
    const char* name;
    Json more;
    const char* show;
    HRESULT status;
    // Whether the address book dialog is reached; it also picks the "to" text below.
    bool dialog;
  } cases[] = {
      {"dialog cancelled", {{"addressDialog", {{"cancel", true}}}}, "1", MAPI_E_USER_CANCEL, true},
      {"dialog fails", {{"results", {{"IAddrBook::Address", "0x80040115"}}}}, "1", MAPI_E_NETWORK_ERROR, true},
      {"resolve dialog cancelled", {{"resolveDialog", {{"cancel", true}}}}, "1", MAPI_E_USER_CANCEL, false},
      {"resolution fails", {{"results", {{"IAddrBook::ResolveName", "0x80040115"}}}}, "0", MAPI_E_NETWORK_ERROR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProvider provider;
    provider.writeScript(Script(c.more));
    // "Nobody" makes resolution need its dialog; the others resolve at once.
    const char* to = c.dialog ? "Anna;Ben" : "Nobody;Anna";
    HandlerOutcome outcome = GetAddrs(Params({{"to", to}, {"cc", "J\xC3\xBCrgen,Ben"}, {"ShowAddressBook", c.show}}));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.value("to"), c.dialog ? "Anna" : "Nobody");
    EXPECT_EQ(outcome.value("cc"), "J\xC3\xBCrgen");
    EXPECT_EQ(outcome.value("bcc"), kAbsent);
    // A failed resolution ends the request: the third case asks for the address book, yet its
    // dialog must not open after the resolve dialog was cancelled.
    EXPECT_EQ(provider.calls("IAddrBook::Address").size(), c.dialog ? 1u : 0u);
    ExpectInitializationsEndedClean(provider, 1);
  }
}

TEST(AddressBookDialogTest, WithoutSessionAddressBookOrTextsNothingIsAnswered) {
  struct Case {
    const char* name;
    Json script;
    QueryParams request;
    HRESULT status;
    std::vector<std::string> calls;
  } cases[] = {
      {"no session",
       {{"results", {{"MAPILogonEx", "0x80040111"}}}},
       Params({{"to", "Anna"}, {"ShowAddressBook", "1"}}),
       0,
       {}},
      {"address book cannot be opened",
       {{"results", {{"IMAPISession::OpenAddressBook", "0x80040111"}}}},
       Params({{"to", "Anna"}, {"ShowAddressBook", "1"}}),
       MAPI_E_LOGON_FAILED,
       {"IMAPISession::OpenAddressBook"}},
      {"no recipient keys",
       Json::object(),
       Params({{"ShowAddressBook", "1"}, {"caption", "c"}}),
       0,
       {"IMAPISession::OpenAddressBook"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProvider provider;
    Json script = Script();
    for (const auto& [key, value] : c.script.items()) script[key] = value;
    provider.writeScript(script);
    HandlerOutcome outcome = GetAddrs(c.request);
    EXPECT_TRUE(outcome.output.empty());
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(HandlerCalls(provider), c.calls);
    ExpectInitializationsEndedClean(provider, 1);
  }
}

}  // namespace
