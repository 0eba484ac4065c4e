// Recipient resolution through a real binding to the scriptable provider: the
// address book's ResolveName with its dialog retry, resolved lists back into
// texts (internet, Exchange and distribution-list recipients), and every
// object and block given back afterwards.
#include "mail/RecipientResolution.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mail/MapiAllocator.h"
#include "mail/MapiObject.h"
#include "mapi/Codes.h"
#include "mapi/Flags.h"
#include "mapi/Tags.h"
#include "tests/mail/TestProvider.h"
#include "tests/mail/UserRegistry.h"

namespace {

using postern::testing::ExpectInitializationsEndedClean;
using postern::testing::Json;
using postern::testing::TestProvider;
using postern::testing::UserRegistry;

// The tag travels as a hex string, which is also how the provider's log reports tags, so scripts
// and expectations can be compared directly.
Json Value(const char* tag, const Json& value) { return {{"tag", tag}, {"value", value}}; }

// Address book entries of the script.
Json SmtpUser(const std::string& name, const std::string& id) {
  return {{"values",
           {Value("0x3001001E", name), Value("0x3002001E", "SMTP"), Value("0x3003001E", name + "@example.org"),
            Value("0x0FFF0102", id)}}};
}
// A null exAddress or smtp leaves that value out of the entry altogether instead of storing an
// empty one, which lets a test take away one source of the address at a time.
Json ExchangeUser(const std::string& name, const Json& exAddress, const Json& smtp, const std::string& id) {
  Json values = {Value("0x3001001E", name), Value("0x3002001E", "EX"), Value("0x0FFF0102", id)};
  if (!exAddress.is_null()) values.push_back(Value("0x3003001E", exAddress));
  if (!smtp.is_null()) values.push_back(Value("0x39FE001E", smtp));
  // The texts that resolve to this entry. The Exchange address is added when there is one, because
  // the entry has to be found again by it as well as by its name. The braces make an array, which
  // push_back needs.
  Json match = {name};
  if (!exAddress.is_null()) match.push_back(exAddress);
  return {{"match", match}, {"values", values}};
}
// Carries no e-mail address, so the display name is what a test can expect as its text.
Json OtherUser(const std::string& name, const Json& addressType, const std::string& id) {
  Json values = {Value("0x3001001E", name), Value("0x0FFF0102", id)};
  if (!addressType.is_null()) values.push_back(Value("0x3002001E", addressType));
  return {{"values", values}};
}
// Members are positions in the script's address book array, not entry ids: {3, 4} means its fourth
// and fifth entries. Inserting an entry before them shifts what they point to.
Json DistributionList(const std::string& name, const std::string& id, const Json& members) {
  return {{"values", {Value("0x3001001E", name), Value("0x0FFE0003", 8), Value("0x0FFF0102", id)}},
          {"members", members}};
}
// A default store whose deleted-items folder the Exchange lookup can open.
Json DefaultStore(bool isDefault = true, bool wastebasket = true) {
  // With isDefault false the row is still there but does not count as the default store, so the
  // lookup has a table to read and finds nothing in it.
  Json row = {Value("0x3400000B", isDefault), Value("0x0FFF0102", "5354")};
  if (wastebasket) row.push_back(Value("0x35E30102", "7762"));
  // A row is itself an array of values, so the table around it is made explicitly: one row, not
  // several.
  return Json::array({row});
}

// One step of a request: a binding with "parent" 77 and an open address book.
class Request {
 public:
  Request() {
    binding.load(nullptr);
    QueryParams params;
    params[CEncodedString("parent")] = CEncodedString("77");
    context = binding.openRequest(params);
    EXPECT_NE(context.session, nullptr);
    if (context.session != nullptr) {
      EXPECT_EQ(context.session->OpenAddressBook(0, nullptr, 0, &addressBook), 0);
    }
  }
  ~Request() {
    if (addressBook != nullptr) addressBook->Release();
    binding.unload();
  }

  CMapiObject binding;
  // Filled by openRequest; resolution reports its status here and keeps the state of list
  // expansion here too.
  CMapiRequestContext context;
  LPADRBOOK addressBook = nullptr;
};

// Keeps "no list" apart from "a list with empty texts": a cancelled dialog gives list false, an
// unreadable distribution list gives list true with an empty text.
struct Outcome {
  bool list = false;
  HRESULT status = 0;
  std::string to, cc, bcc;
};

// Resolves the texts (null: the slot is omitted) and turns the list into texts.
Outcome Resolve(const char* to, const char* cc, const char* bcc, bool showDialog) {
  // Lives until the function returns, so all MAPI objects of the step are gone by the time a test
  // inspects the provider's log.
  Request request;
  // Slots take writable characters, so the literals are copied. The copies have to outlive the
  // call that receives pointers into them.
  std::string texts[3] = {to ? to : "", cc ? cc : "", bcc ? bcc : ""};
  auto slot = [&](const char* given, int i) -> RecipientSlot {
    // An omitted slot is nullopt, which is different from a slot holding an empty text.
    return given != nullptr ? RecipientSlot(texts[i].data()) : std::nullopt;
  };
  // The 77 is the same window value as the binding's "parent", so tests can expect it as uiParam
  // whichever way a call obtained it.
  LPADRLIST list = ResolveRecipientLists(slot(to, 0), slot(cc, 1), slot(bcc, 2), request.context, request.addressBook,
                                         77, showDialog);
  Outcome outcome;
  outcome.list = list != nullptr;
  // Read before the list is turned into texts, so it reports the resolution alone.
  outcome.status = request.context.status;
  if (list != nullptr) {
    char* out[3] = {nullptr, nullptr, nullptr};
    RecipientListToText(request.context, request.addressBook, list, &out[0], &out[1], &out[2]);
    // Expansion has to leave depth and path as it found them, even after lists that failed to
    // open; a leftover level would shorten the next expansion.
    EXPECT_EQ(request.context.expansionDepth, 0);
    EXPECT_TRUE(request.context.expansionPath.empty());
    // Relies on each requested slot being filled, with an empty string when it has no recipients,
    // since a std::string must not be assigned a null pointer.
    outcome.to = out[0];
    outcome.cc = out[1];
    outcome.bcc = out[2];
    // The texts come from the C heap, unlike the list, which goes back through the context's
    // allocator.
    for (char* text : out) std::free(text);
  }
  // Also reached with a null list, as after a cancelled dialog. The request is still alive here,
  // so its allocator can be used.
  FreeRecipientList(list, request.context.allocator);
  return outcome;
}

// GoogleTest builds a new fixture for each test, but the cases inside one test share it. Loops
// therefore write their script and clear the log before each case.
class RecipientResolutionTest : public testing::Test {
 protected:
  TestProvider provider;
  UserRegistry registry;  // no file: the comma separates
};

// The first attempt is silent unless the dialog is asked for, and a failed silent attempt is
// repeated once with the dialog. A failure with the dialog is final, so its code becomes the
// status and no list is returned.
TEST_F(RecipientResolutionTest, ResolvesWithTheDialogWhenAskedOrNeeded) {
  const Json book = {SmtpUser("anna", "a1"), SmtpUser("bo1", "b1"), SmtpUser("bo2", "b2")};
  // Two entries that answer to "bo" make the name ambiguous: the silent call fails, and the
  // scripted dialog then settles on the first, bo1. "anna" stays unique, so one text can mix both
  // kinds.
  Json ambiguousBook = book;
  ambiguousBook[1]["match"] = "bo";
  ambiguousBook[2]["match"] = "bo";
  struct Case {
    const char* what;
    Json script;
    const char* to;
    bool showDialog;
    // 0 is a silent call and 8 one with the dialog, so {0, 8} is a silent attempt and its retry,
    // {8} a dialog at once, and {} means that ResolveName was not reached at all.
    std::vector<int> flags;  // of each ResolveName call
    bool list;
    // A successful retry leaves 0 here: the error of the silent attempt must not survive in the
    // context.
    HRESULT status;
    std::string text;
  } cases[] = {
      {"resolved silently", {{"addressBook", book}}, "anna", false, {0}, true, 0, "anna@example.org"},
      {"the dialog asked for", {{"addressBook", book}}, "anna", true, {8}, true, 0, "anna@example.org"},
      {"ambiguous: once more with the dialog",
       {{"addressBook", ambiguousBook}},
       "anna;bo",
       false,
       {0, 8},
       true,
       0,
       "anna@example.org;bo1@example.org"},
      {"ambiguous with the dialog at once",
       {{"addressBook", ambiguousBook}},
       "bo",
       true,
       {8},
       true,
       0,
       "bo1@example.org"},
      {"the user picks in the dialog",
       {{"addressBook", book}, {"resolveDialog", {{"choose", {{"zed", 2}}}}}},
       "zed",
       false,
       {0, 8},
       true,
       0,
       "bo2@example.org"},
      {"cancelled dialog",
       {{"addressBook", ambiguousBook}, {"resolveDialog", {{"cancel", true}}}},
       "anna;bo",
       false,
       {0, 8},
       false,
       MAPI_E_USER_CANCEL,
       ""},
      {"no such name", {{"addressBook", book}}, "nobody", false, {0, 8}, false, MAPI_E_NOT_FOUND, ""},
      {"bad character width, then resolved with the dialog",
       {{"addressBook", book}, {"results", {{"IAddrBook::ResolveName", {"0x80040103", 0}}}}},
       "anna",
       false,
       {0, 8},
       true,
       0,
       "anna@example.org"},
      {"bad character width twice",
       {{"addressBook", book}, {"results", {{"IAddrBook::ResolveName", "0x80040103"}}}},
       "anna",
       false,
       {0, 8},
       false,
       MAPI_E_BAD_CHARWIDTH,
       ""},
      {"bad character width with the dialog",
       {{"addressBook", book}, {"results", {{"IAddrBook::ResolveName", {"0x80040103", 0}}}}},
       "anna",
       true,
       {8},
       false,
       MAPI_E_BAD_CHARWIDTH,
       ""},
      {"nothing given", {{"addressBook", book}}, nullptr, false, {}, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    provider.writeScript(c.script);
    provider.clearLog();
    Outcome outcome = Resolve(c.to, nullptr, nullptr, c.showDialog);
    EXPECT_EQ(outcome.list, c.list);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.to, c.text);
    // Comparing the whole vector checks the number of calls as well as their flags, so a second
    // retry would fail the case.
    std::vector<int> flags;
    for (const Json& call : provider.calls("IAddrBook::ResolveName")) {
      flags.push_back(call["flags"]);
      EXPECT_EQ(call["uiParam"], 77);
      EXPECT_TRUE(call["newEntryTitle"].is_null());
    }
    EXPECT_EQ(flags, c.flags);
    // Each case makes one Request inside Resolve, hence one initialization to be ended.
    ExpectInitializationsEndedClean(provider, 1);
  }
}

TEST_F(RecipientResolutionTest, TextsOfInternetExchangeAndListRecipients) {
  provider.writeScript(
      {{"storesTable", DefaultStore()},
       {"addressBook",
        {SmtpUser("anna", "a1"), ExchangeUser("Eve Ex", "/o=Corp/cn=eve", "eve@corp.example", "e1"),
         DistributionList("team", "d1", {3, 4}), SmtpUser("ben", "b1"), DistributionList("inner", "d2", {5}),
         SmtpUser("cid", "c1"), SmtpUser("carl", "c2"), OtherUser("Fax Person", "FAX", "f1")}}});
  // "team" holds entries 3 and 4, ben and inner, and inner holds entry 5, cid. The list is thus
  // replaced in place by ben;cid, after anna and Eve. The fax user has an address type without a
  // usable address and falls back to its display name.
  Outcome outcome = Resolve("anna;Eve Ex;team", "carl", "Fax Person", false);
  // Without a list the texts were never filled, so the comparisons below would say nothing.
  ASSERT_TRUE(outcome.list);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.to, "anna@example.org;eve@corp.example;ben@example.org;cid@example.org");
  EXPECT_EQ(outcome.cc, "carl@example.org");
  EXPECT_EQ(outcome.bcc, "Fax Person");
  ExpectInitializationsEndedClean(provider, 1);
}

// Hand-made entries: the texts depend on their values alone.
struct Entry {
  std::vector<SPropValue> values;
  Entry& with(ULONG tag, const char* text) {
    SPropValue value{};
    value.ulPropTag = tag;
    // Stores the pointer and not the characters, so the text must outlive the entry; the string
    // literals used here do. The cast is needed because the MAPI field is not const.
    value.Value.lpszA = const_cast<char*>(text);
    values.push_back(value);
    // Returning the entry allows chained calls that build a whole recipient in one expression.
    return *this;
  }
  Entry& with(ULONG tag, LONG number) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.l = number;
    values.push_back(value);
    return *this;
  }
};

// The recipient type picks the slot: 1 is to, 2 is cc, 3 is bcc, and other or missing types are
// dropped. The address type is compared with case, so "smtp" does not count as SMTP.
TEST_F(RecipientResolutionTest, EntryTextsFollowTheAddressType) {
  auto smtp = [](LONG type, const char* name, const char* email) {
    Entry entry;
    entry.with(PR_RECIPIENT_TYPE, type).with(PR_DISPLAY_NAME_A, name).with(PR_ADDRTYPE_A, "SMTP");
    // A null email gives an SMTP entry with no address. Its text is then empty; the display name
    // does not step in.
    if (email != nullptr) entry.with(PR_EMAIL_ADDRESS_A, email);
    return entry;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    // A separator is written when the slot already holds text, whether or not the new entry has
    // any. "a@x" followed by an empty entry gives "a@x;", while an empty entry followed by "b@x"
    // gives just "b@x".
    std::string to, cc, bcc;
  } cases[] = {
      {"SMTP gives the e-mail address", {smtp(1, "Anna", "a@x")}, "a@x", "", ""},
      {"smtp in lower case gives the display name",
       {Entry()
            .with(PR_RECIPIENT_TYPE, 1)
            .with(PR_DISPLAY_NAME_A, "Anna")
            .with(PR_ADDRTYPE_A, "smtp")
            .with(PR_EMAIL_ADDRESS_A, "a@x")},
       "Anna",
       "",
       ""},
      {"no address type gives the display name",
       {Entry().with(PR_RECIPIENT_TYPE, 1).with(PR_DISPLAY_NAME_A, "Anna")},
       "Anna",
       "",
       ""},
      {"types 1, 3 and 2", {smtp(1, "A", "a@x"), smtp(3, "B", "b@x"), smtp(2, "C", "c@x")}, "a@x", "c@x", "b@x"},
      {"an entry without a type is left out",
       {smtp(1, "A", "a@x"), Entry().with(PR_DISPLAY_NAME_A, "B"), smtp(4, "C", "c@x")},
       "a@x",
       "",
       ""},
      {"an entry without text still adds its separator", {smtp(1, "A", "a@x"), smtp(1, "B", nullptr)}, "a@x;", "", ""},
      {"no display name, no text", {Entry().with(PR_RECIPIENT_TYPE, 2), smtp(2, "B", "b@x")}, "", "b@x", ""},
      {"a later value of a tag wins",
       {smtp(1, "A", "a@x").with(PR_EMAIL_ADDRESS_A, "later@x").with(PR_RECIPIENT_TYPE, 3)},
       "",
       "",
       "later@x"},
      {"ANSI text becomes UTF-8",
       {Entry().with(PR_RECIPIENT_TYPE, 1).with(PR_DISPLAY_NAME_A, "B\xFCro")},
       "B\xC3\xBCro",
       "",
       ""},
      {"UTF-8 text stays",
       {Entry().with(PR_RECIPIENT_TYPE, 1).with(PR_DISPLAY_NAME_A, "B\xC3\xBCro")},
       "B\xC3\xBCro",
       "",
       ""},
  };
  // Not const, because the list entries take writable pointers into the values of the case.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An ADRLIST ends in an array of entries, so the block is sized for the real count. The vector
    // owns it, and FreeRecipientList must not be called on this list.
    std::vector<char> block(ADRLISTSize(static_cast<ULONG>(c.entries.size())));
    auto* list = reinterpret_cast<LPADRLIST>(block.data());
    list->cEntries = static_cast<ULONG>(c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      // The entry borrows the values from the case; nothing is copied, so c has to stay in place
      // while the list is in use.
      list->aEntries[i] = {0, static_cast<ULONG>(c.entries[i].values.size()), c.entries[i].values.data()};
    }
    // A context without a session and a null address book suffice, since no entry here is a
    // distribution list or an Exchange recipient that needs a lookup.
    CMapiRequestContext context;
    char* to = nullptr;
    char* cc = nullptr;
    char untouched[] = "untouched";
    // Starts at an array on the stack to show that an output's old pointer is overwritten without
    // being freed. The free below is valid only because the call has replaced it.
    char* bcc = untouched;
    // A null output is skipped, so callers may ask for some of the texts. The second call asks for
    // the opposite selection from the same list, which the first must therefore leave intact.
    RecipientListToText(context, nullptr, list, &to, &cc, nullptr);
    EXPECT_EQ(std::string(to), c.to);
    EXPECT_EQ(std::string(cc), c.cc);
    std::free(to);
    std::free(cc);
    RecipientListToText(context, nullptr, list, nullptr, nullptr, &bcc);
    EXPECT_EQ(std::string(bcc), c.bcc);
    std::free(bcc);
  }
  CMapiRequestContext context;
  char sentinel[] = "kept";
  char* to = sentinel;
  // With a null list the output is not even cleared. A caller that frees its pointers afterwards
  // has to set them to null beforehand.
  RecipientListToText(context, nullptr, nullptr, &to, nullptr, nullptr);
  // Both sides are char pointers, so the addresses are compared, not the characters.
  EXPECT_EQ(to, sentinel);
}

// The internet address is found by way of a temporary message in the default store. Whichever step
// of that detour fails, the recipient keeps its display name and the list survives.
TEST_F(RecipientResolutionTest, ExchangeRecipientsGetTheirInternetAddress) {
  const Json exchange = ExchangeUser("Eve Ex", "/o=Corp/cn=eve", "eve@corp.example", "e1");
  // The entry still resolves, but the row read back from the message has no internet address to
  // offer.
  Json noSmtp = ExchangeUser("Eve Ex", "/o=Corp/cn=eve", nullptr, "e1");
  Json noAddress = ExchangeUser("Eve Ex", nullptr, "eve@corp.example", "e1");
  struct Case {
    const char* what;
    Json script;
    // A scripted result such as {0, "0x80004005"} lets the first call succeed and the second fail.
    // For OpenAddressBook the first call is the one made by Request, so the failure hits the
    // lookup.
    std::string text;
  } cases[] = {
      {"found", {{"storesTable", DefaultStore()}, {"addressBook", {exchange}}}, "eve@corp.example"},
      {"no e-mail address: the display name is looked up",
       {{"storesTable", DefaultStore()}, {"addressBook", {noAddress}}},
       "eve@corp.example"},
      {"no internet address on the recipient row",
       {{"storesTable", DefaultStore()}, {"addressBook", {noSmtp}}},
       "Eve Ex"},
      {"no default store", {{"storesTable", DefaultStore(false)}, {"addressBook", {exchange}}}, "Eve Ex"},
      {"no deleted-items folder", {{"storesTable", DefaultStore(true, false)}, {"addressBook", {exchange}}}, "Eve Ex"},
      {"the store does not open",
       {{"storesTable", DefaultStore()},
        {"addressBook", {exchange}},
        {"results", {{"IMAPISession::OpenMsgStore", "0x80040111"}}}},
       "Eve Ex"},
      {"no message can be made",
       {{"storesTable", DefaultStore()},
        {"addressBook", {exchange}},
        {"results", {{"IMAPIFolder::CreateMessage", "0x80004005"}}}},
       "Eve Ex"},
      {"the second address book does not open",
       {{"storesTable", DefaultStore()},
        {"addressBook", {exchange}},
        {"results", {{"IMAPISession::OpenAddressBook", {0, "0x80004005"}}}}},
       "Eve Ex"},
      {"the name does not resolve again",
       {{"storesTable", DefaultStore()},
        {"addressBook", {exchange}},
        {"results", {{"IAddrBook::ResolveName", {0, "0x8004010F"}}}}},
       "Eve Ex"},
      {"the recipient is refused",
       {{"storesTable", DefaultStore()},
        {"addressBook", {exchange}},
        {"results", {{"IMessage::ModifyRecipients", "0x80004005"}}}},
       "Eve Ex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    provider.writeScript(c.script);
    provider.clearLog();
    // Asking for the dialog at once makes the first resolution a single ResolveName call. The
    // second call is then the lookup's, which the case "the name does not resolve again" depends
    // on.
    Outcome outcome = Resolve("Eve Ex", nullptr, nullptr, true);
    EXPECT_TRUE(outcome.list);
    EXPECT_EQ(outcome.to, c.text);
    // The message only ever carries the recipient; nothing is saved.
    EXPECT_TRUE(provider.calls("IMessage::SaveChanges").empty());
    ExpectInitializationsEndedClean(provider, 1);
  }
}

// Calls the lookup directly, without a recipient list, to pin down its order of calls, their
// arguments and the order in which everything is released.
TEST_F(RecipientResolutionTest, ExchangeLookupCallsAndCleansUpInOrder) {
  Json eve = ExchangeUser("Eve Ex", "/o=Corp/cn=eve", "eve@corp.example", "e1");
  // The entry answers to "Eve" alone, so the lookup succeeds only if the trailing separator is cut
  // off.
  eve["match"] = "Eve";
  provider.writeScript({{"storesTable", DefaultStore()}, {"addressBook", {eve}}});
  // Silent mode changes the flags for opening the address book, nothing else checked here:
  // ResolveName is expected with the dialog in both rounds.
  for (int silent : {0, 1}) {
    SCOPED_TRACE(silent);
    provider.clearLog();
    {
      // The inner block ends the request before the log is examined, so the releases made by its
      // destructor are in it too.
      Request request;
      request.context.silent = silent;
      char* smtp = nullptr;
      // A const array, compared again after the call: the lookup has to cut its own copy at the
      // separator and leave the caller's text alone.
      const char name[] = "Eve;";
      // Drops the logon and the address book opened by Request. The sequence then starts with the
      // lookup, and index 0 of OpenAddressBook below is the lookup's own call.
      provider.clearLog();
      EXPECT_EQ(ResolveExchangeAddressToSmtp(name, request.context, &smtp), 1);
      ASSERT_NE(smtp, nullptr);
      EXPECT_STREQ(smtp, "eve@corp.example");
      std::free(smtp);
      EXPECT_STREQ(name, "Eve;");
      EXPECT_EQ(request.context.status, 0);
    }
    std::vector<std::string> expected = {
        "IMAPISession::GetMsgStoresTable", "IMAPITable::SetColumns",        "IMAPITable::QueryRows",
        "IMAPISession::OpenMsgStore",      "IMsgStore::GetProps",           "IMsgStore::OpenEntry",
        "IMAPIFolder::CreateMessage",      "IMAPISession::OpenAddressBook", "IAddrBook::ResolveName",
        "IMessage::ModifyRecipients",      "IMessage::GetRecipientTable",   "IMAPITable::QueryRows"};
    std::vector<std::string> sequence = provider.callSequence();
    // Keeps the part that is compared and ignores what follows. Taking the minimum avoids padding
    // a shorter sequence with empty strings, which would blur the failure message.
    sequence.resize(std::min(sequence.size(), expected.size()));
    EXPECT_EQ(sequence, expected);
    EXPECT_EQ(provider.calls("IMAPITable::SetColumns")[0]["columns"], Json({"0x3400000B", "0x0FFF0102"}));
    EXPECT_EQ(provider.calls("IMAPISession::OpenMsgStore")[0]["uiParam"], 77);
    // Write access, because a message is going to be created in one of the store's folders.
    EXPECT_EQ(provider.calls("IMAPISession::OpenMsgStore")[0]["flags"], MDB_WRITE);
    EXPECT_EQ(provider.calls("IMsgStore::GetProps")[0]["tags"], Json({"0x35E30102"}));
    EXPECT_EQ(provider.calls("IMsgStore::OpenEntry")[0]["flags"], MAPI_BEST_ACCESS);
    EXPECT_EQ(provider.calls("IMsgStore::OpenEntry")[0]["folder"], "wastebasket");
    EXPECT_EQ(provider.calls("IMAPISession::OpenAddressBook")[0]["flags"], silent ? AB_NO_DIALOG : 0);
    // With the dialog, and a copy of the name cut at its separator like any recipient text.
    Json resolve = provider.calls("IAddrBook::ResolveName")[0];
    EXPECT_EQ(resolve["flags"], MAPI_DIALOG);
    EXPECT_EQ(resolve["uiParam"], 77);
    // Two entries arrive: "Eve" as a recipient of type 1, and one without values.
    EXPECT_EQ(resolve["entries"],
              Json::parse(R"([[{"tag":"0x3001001E","value":"Eve"},{"tag":"0x0C150003","value":1}],[]])"));
    EXPECT_EQ(provider.calls("IMessage::ModifyRecipients")[0]["flags"], MODRECIP_ADD);

    // Released after the recipient table: the address book, the message, the folder, the store, the stores table.
    std::vector<std::string> releases;
    bool afterRecipients = false;
    for (const Json& record : provider.log()) {
      std::string call = record["call"];
      if (call == "IMessage::GetRecipientTable") afterRecipients = true;
      // A release that leaves other references is skipped; a count of 0 marks the moment the
      // object really goes away.
      if (afterRecipients && call.ends_with("::Release") && record["refs"] == 0) releases.push_back(call);
    }
    // The last two releases belong to the request itself, address book before session. Those
    // before them undo the lookup's acquisitions in reverse, the second table being the stores
    // table.
    EXPECT_EQ(releases, std::vector<std::string>({"IMAPITable::Release", "IAddrBook::Release", "IMessage::Release",
                                                  "IMAPIFolder::Release", "IMsgStore::Release", "IMAPITable::Release",
                                                  "IAddrBook::Release", "IMAPISession::Release"}));
    ExpectInitializationsEndedClean(provider, 1);
  }
}

TEST_F(RecipientResolutionTest, ExchangeLookupNeedsAUsableBinding) {
  CMapiRequestContext context;
  char* smtp = nullptr;
  EXPECT_EQ(ResolveExchangeAddressToSmtp("eve", context, &smtp), 0);
  EXPECT_EQ(context.status, MAPI_E_NO_SUPPORT);
  EXPECT_EQ(smtp, nullptr);

  // A binding without a session: nothing to look up, the status stays.
  provider.writeScript({{"results", {{"MAPILogonEx", "0x80040111"}}}});
  CMapiObject binding;
  binding.load(nullptr);
  CMapiRequestContext loggedOff = binding.openRequest(QueryParams());
  EXPECT_EQ(ResolveExchangeAddressToSmtp("eve", loggedOff, &smtp), 0);
  EXPECT_EQ(loggedOff.status, 0);
  binding.unload();
}

// Address book entry ids (hex) of lists and users by number.
std::string HexId(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "%04x", i);
  return id;
}
// Lists and users are numbered from different bases so that their ids cannot collide: list 3 is
// "1003", user 3 is "2003". Both stay apart for numbers below 0x1000.
std::string ListId(int i) { return HexId(0x1000 + i); }
std::string UserId(int i) { return HexId(0x2000 + i); }

// Lists L1..Ln, each holding its user m<k> and the next list: entries 2k-2 (list) and 2k-1 (user).
Json NestedLists(int depth) {
  // For depth 2 the book is L1 {1, 2}, m1, L2 {3}, m2.
  Json book = Json::array();
  for (int k = 1; k <= depth; ++k) {
    Json members = {2 * k - 1};
    // The last list has no successor; a member number here would point past the end of the book.
    if (k < depth) members.push_back(2 * k);
    book.push_back(DistributionList("L" + std::to_string(k), ListId(k), members));
    book.push_back(SmtpUser("m" + std::to_string(k), UserId(k)));
  }
  return book;
}

std::string Members(int count) {
  std::string text;
  for (int k = 1; k <= count; ++k) text += (k > 1 ? ";m" : "m") + std::to_string(k) + "@example.org";
  return text;
}

// At depth 26 the innermost list is not even opened: there are 25 OpenEntry calls, m26 is missing,
// and the skipped list leaves no separator behind.
TEST_F(RecipientResolutionTest, ListsExpandTwentyFiveLevelsDeep) {
  struct Case {
    int depth;
    std::string text;
  } cases[] = {{1, Members(1)}, {25, Members(25)}, {26, Members(25)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    provider.writeScript({{"addressBook", NestedLists(c.depth)}});
    provider.clearLog();
    Outcome outcome = Resolve("L1", nullptr, nullptr, false);
    EXPECT_EQ(outcome.to, c.text);
    EXPECT_EQ(provider.calls("IAddrBook::OpenEntry").size(), static_cast<size_t>(std::min(c.depth, 25)));
    ExpectInitializationsEndedClean(provider, 1);
  }
}

TEST_F(RecipientResolutionTest, ListsThatContainThemselvesEnd) {
  // Three lists of ten members each: seven users and all three lists, themselves included.
  Json threeLists = Json::array();
  // The users of each list as one text, from which the expected expansion is put together below.
  std::string expected[3];
  for (int l = 0; l < 3; ++l) {
    Json members = Json::array();
    for (int u = 0; u < 7; ++u) {
      // The lists take positions 0 to 2 and the users follow in blocks of seven: user 2 of list 1
      // is entry 3 + 7 + 2 = 12. The loop that appends the users has to keep this order.
      members.push_back(3 + 7 * l + u);
      expected[l] += (u > 0 ? ";" : "") + ("u" + std::to_string(l) + std::to_string(u)) + "@example.org";
    }
    // The lists come after the users, so a list's own users appear in the text before anything
    // nested in it.
    for (int other = 0; other < 3; ++other) members.push_back(other);
    threeLists.push_back(DistributionList("L" + std::to_string(l), ListId(l), members));
  }
  for (int l = 0; l < 3; ++l) {
    for (int u = 0; u < 7; ++u) {
      threeLists.push_back(SmtpUser("u" + std::to_string(l) + std::to_string(u), UserId(7 * l + u)));
    }
  }
  struct Case {
    const char* what;
    Json book;
    std::string text;
    // For the three lists: L0 opens L1, which opens L2, where all three are already open. Back in
    // L0, L2 is opened again and opens L1 in turn. That makes 5 openings and the order 0, 1, 2, 2,
    // 1.
    size_t opened;  // lists opened
  } cases[] = {
      {"a member of itself", {DistributionList("A", "aa", {0, 1}), SmtpUser("a1", "01")}, "a1@example.org", 1},
      {"through another list",
       {DistributionList("A", "aa", {1, 2}), SmtpUser("a1", "01"), DistributionList("B", "bb", {3, 0}),
        SmtpUser("b1", "02")},
       "a1@example.org;b1@example.org",
       2},
      // Only lists open further up are skipped: a list met twice beside itself expands twice.
      {"the same list twice, no loop",
       {DistributionList("A", "aa", {1, 1}), DistributionList("B", "bb", {2}), SmtpUser("b1", "02")},
       "b1@example.org;b1@example.org",
       3},
      {"three lists naming each other", threeLists,
       expected[0] + ";" + expected[1] + ";" + expected[2] + ";" + expected[2] + ";" + expected[1], 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    provider.writeScript({{"addressBook", c.book}});
    provider.clearLog();
    // The first value of the first entry is its display name, so expansion starts at the first
    // list. The temporary string lives until Resolve has returned.
    Outcome outcome = Resolve(c.book[0]["values"][0]["value"].get<std::string>().c_str(), nullptr, nullptr, false);
    EXPECT_EQ(outcome.to, c.text);
    EXPECT_EQ(provider.calls("IAddrBook::OpenEntry").size(), c.opened);
    ExpectInitializationsEndedClean(provider, 1);
  }
}

// An unreadable list is no error of the whole: the list of recipients still comes back, and the
// other recipients keep their texts.
TEST_F(RecipientResolutionTest, ListsThatCannotBeReadContributeNothing) {
  Json big = Json::array({DistributionList("big", "b0", Json::array())});
  for (int i = 1; i <= 250; ++i) {
    // The list itself is entry 0, so user i sits at position i and the number serves as both.
    big[0]["members"].push_back(i);
    big.push_back(SmtpUser("m" + std::to_string(i), UserId(i)));
  }
  const Json team = {DistributionList("team", "d1", {1}), SmtpUser("m1", UserId(1)),
                     DistributionList("empty", "d2", Json::array()), SmtpUser("anna", "a1")};
  Json notAList = team;
  notAList[0]["objectType"] = 6;  // opens as a mail user
  // Thirty failures followed by a success: with the name given 31 times, the last one opens and
  // yields m1. The failed ones leave no separators, because the text is still empty when they are
  // met.
  Json manyFailing = Json::array();
  for (int i = 0; i < 30; ++i) manyFailing.push_back("0x80040201");
  manyFailing.push_back(0);
  struct Case {
    const char* what;
    Json script;
    const char* to;
    std::string text;
  } cases[] = {
      {"read in batches of 100 rows", {{"addressBook", big}}, "big", Members(250)},
      {"an empty list adds only its separator",
       {{"addressBook", team}},
       "anna;empty;team",
       "anna@example.org;;m1@example.org"},
      {"opens as no list", {{"addressBook", notAList}}, "anna;team", "anna@example.org;"},
      {"no contents table",
       {{"addressBook", team}, {"results", {{"IDistList::GetContentsTable", "0x80004005"}}}},
       "team",
       ""},
      {"rows cannot be read",
       {{"addressBook", team}, {"results", {{"IMAPITable::QueryRows", "0x80004005"}}}},
       "team",
       ""},
      // More failures than the depth limit: the depth comes back down after each one.
      {"a list after thirty that do not open",
       {{"addressBook", team}, {"results", {{"IAddrBook::OpenEntry", manyFailing}}}},
       "team;team;team;team;team;team;team;team;team;team;team;team;team;team;team;team;team;team;team;team;team;"
       "team;team;team;team;team;team;team;team;team;team",
       "m1@example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    provider.writeScript(c.script);
    provider.clearLog();
    Outcome outcome = Resolve(c.to, nullptr, nullptr, false);
    EXPECT_TRUE(outcome.list);
    EXPECT_EQ(outcome.to, c.text);
    ExpectInitializationsEndedClean(provider, 1);
  }
  // The batches: 100, 100, 50 and the empty end, each asked for 100 rows.
  provider.writeScript({{"addressBook", big}});
  provider.clearLog();
  Resolve("big", nullptr, nullptr, false);
  std::vector<int> rows;
  for (const Json& query : provider.calls("IMAPITable::QueryRows")) {
    EXPECT_EQ(query["rowCount"], 100);
    EXPECT_EQ(query["flags"], 0);
    rows.push_back(query["rows"]);
  }
  // A batch of 50 does not end the reading although it is shorter than asked for; the empty batch
  // does.
  EXPECT_EQ(rows, std::vector<int>({100, 100, 50, 0}));
  Json open = provider.calls("IAddrBook::OpenEntry")[0];
  // The list is opened by the entry id of its recipient entry, not by its name.
  EXPECT_EQ(open["entryId"], "b0");
  EXPECT_EQ(open["flags"], 0);
  EXPECT_EQ(open["iid"], false);
}

}  // namespace
