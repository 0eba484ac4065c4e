/*
 * Drives the address book through its MAPI interfaces against a small vCard file, with shell
 * scripts playing the dialog program. A test opens a book on the file, builds a recipient list as
 * a caller would, has ResolveName or Address rewrite it, and compares the entries as text. A
 * script saves the request it was sent and gives a prepared answer, so both directions of the
 * dialog can be checked. The fixture compares the counts of live objects and blocks before and
 * after each test, so a test must release its books and free its lists before it ends. Changes to
 * the contacts file must come before the book is opened, because the cards are read then.
 */
#include "provider/mapi/AddressBook.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mapi/Flags.h"
#include "mapi/Tags.h"
#include "provider/contacts/EntryIdentifier.h"
#include "provider/mapi/Buffers.h"
#include "provider/mapi/LiveCounts.h"
#include "tests/support/TempFolder.h"

namespace postern::provider {
namespace {

using Json = nlohmann::json;

// Each of the lines passed in must bring its own line end, or END:VCARD would run into the last
// one.
std::string Card(const std::string& lines) { return "BEGIN:VCARD\r\nVERSION:4.0\r\n" + lines + "END:VCARD\r\n"; }

// The tests depend on the order and the details of these cards. "Be" fits Ben, Bea and also Bert,
// who has no mail and must not be matched. Team and Inner are members of each other, which would
// trap code that expands groups without end. Jane has an X-LEGACYDN and so becomes an EX entry,
// and Carl is a member without a card.
const std::string kContacts =
    Card("UID:anna\r\nFN:Anna Adams\r\nEMAIL:anna@example.org\r\n") +
    Card("UID:ben\r\nFN:Ben Brown\r\nNICKNAME:Benny\r\nEMAIL:ben@example.org\r\n") +
    Card("UID:bea\r\nFN:Bea Black\r\nEMAIL:bea@example.org\r\n") +
    Card("UID:jane\r\nFN:Jane Doe\r\nEMAIL:jane@corp.example\r\nX-LEGACYDN:/o=Corp/cn=Recipients/cn=jane\r\n") +
    Card(
        "UID:team\r\nKIND:group\r\nFN:Team\r\nMEMBER:urn:uuid:anna\r\nMEMBER:urn:uuid:inner\r\n"
        "MEMBER:mailto:carl@example.org\r\n") +
    Card("UID:inner\r\nKIND:group\r\nFN:Inner\r\nMEMBER:urn:uuid:ben\r\nMEMBER:urn:uuid:team\r\n") +
    Card("UID:nomail\r\nFN:Bert No Mail\r\n");

// "(none)" tells a missing property from an empty text. The tag must be one of an 8-bit string, as
// the value is read as lpszA without a check.
std::string Text(const ADRENTRY& entry, ULONG tag) {
  for (ULONG i = 0; entry.rgPropVals != nullptr && i < entry.cValues; ++i) {
    if (entry.rgPropVals[i].ulPropTag == tag) return entry.rgPropVals[i].Value.lpszA;
  }
  return "(none)";
}

// -1 marks a missing property; none of the object or recipient types the tests expect has that
// value.
LONG Long(const SPropValue* values, ULONG count, ULONG tag) {
  for (ULONG i = 0; values != nullptr && i < count; ++i) {
    if (values[i].ulPropTag == tag) return values[i].Value.l;
  }
  return -1;
}

// A recipient as the tests compare it: "name|addrtype|address|object type|recipient type".
std::string Summary(const ADRENTRY& entry) {
  return Text(entry, PR_DISPLAY_NAME_A) + "|" + Text(entry, PR_ADDRTYPE_A) + "|" + Text(entry, PR_EMAIL_ADDRESS_A) +
         "|" + std::to_string(Long(entry.rgPropVals, entry.cValues, PR_OBJECT_TYPE)) + "|" +
         std::to_string(Long(entry.rgPropVals, entry.cValues, PR_RECIPIENT_TYPE));
}

class AddressBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counts belong to the process, so a test is measured against its own start, not against
    // zero.
    objects_ = LiveObjects();
    blocks_ = LiveBlocks();
    std::ofstream(folder_.file("contacts.vcf"), std::ios::binary) << kContacts;
  }
  void TearDown() override {
    // A failed ASSERT leaves the test before its Release and free calls, so a complaint from here
    // may only be the result of an earlier failure.
    EXPECT_EQ(LiveObjects(), objects_) << "objects not released";
    EXPECT_EQ(LiveBlocks(), blocks_) << "blocks not freed";
  }

  // A helper that saves its request to request.json, answers `answer` and exits with `status`.
  std::vector<std::string> helper(const std::string& answer, int status, const std::string& extra = "") {
    // The number gives each helper of a test its own script and answer. They share request.json,
    // which holds the request of the helper that ran last.
    const std::string script = folder_.file("helper" + std::to_string(helpers_++) + ".sh");
    const std::string answerFile = script + ".answer";
    // The answer has a file of its own, so its JSON quotes need no escaping in the script.
    std::ofstream(answerFile) << answer;
    // The input is saved before anything else, so the request can be examined even when the helper
    // exits with a failure. The extra commands stand directly before the cat and must end with a
    // newline.
    std::ofstream(script) << "#!/bin/sh\ncat > '" << folder_.file("request.json") << "'\n"
                          << extra << "cat '" << answerFile << "'\nexit " << status << "\n";
    chmod(script.c_str(), 0700);
    return {script};
  }
  Json request() const {
    std::ifstream file(folder_.file("request.json"));
    // Parsing without exceptions: a missing or broken file gives a discarded value, for which
    // is_object() is false.
    return Json::parse(file, nullptr, false);
  }

  IAddrBook* open(std::vector<std::string> dialog = {}, ULONG flags = 0) {
    IAddrBook* book = nullptr;
    EXPECT_EQ(CreateAddressBook(AddressBookSettings{folder_.file("contacts.vcf"), std::move(dialog)}, flags, &book),
              S_OK);
    return book;
  }

  // A list as the broker makes it: a block per entry holding PR_DISPLAY_NAME_A,
  // which points at text of the caller's, and PR_RECIPIENT_TYPE.
  LPADRLIST list(const std::vector<std::pair<std::string, LONG>>& names) {
    auto* made = AllocateRecord<ADRLIST>(ADRLISTSize(static_cast<ULONG>(names.size())));
    made->cEntries = static_cast<ULONG>(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      texts_.push_back(names[i].first);
      // Each entry has a block of its own, so that the book can replace one entry's properties and
      // leave the rest of the list alone.
      auto* values = AllocateRecord<SPropValue>(2 * sizeof(SPropValue));
      values[0].ulPropTag = PR_DISPLAY_NAME_A;
      values[0].Value.lpszA = texts_.back().data();
      values[1].ulPropTag = PR_RECIPIENT_TYPE;
      values[1].Value.l = names[i].second;
      made->aEntries[i] = {0, 2, values};
    }
    return made;
  }
  static void free(LPADRLIST list) {
    // The entries' blocks go first, as the list holds the only pointers to them. This serves
    // resolved lists too: whatever the book attached to an entry must go with that entry's block,
    // or TearDown counts it as left over.
    for (ULONG i = 0; list != nullptr && i < list->cEntries; ++i) FreeBuffer(list->aEntries[i].rgPropVals);
    FreeBuffer(list);
  }

  postern::testing::TempFolder folder_{"address-book"};
  // The lists point into these texts. A deque does not move its elements when it grows at the end;
  // in a vector, short texts stored inside the string objects would move and leave the pointers
  // dangling.
  std::deque<std::string> texts_;
  int helpers_ = 0;
  long objects_ = 0;
  long blocks_ = 0;
};

TEST_F(AddressBookTest, ResolvesNamesToContactsGroupsExchangeEntriesAndOneOffs) {
  IAddrBook* book = open();
  // Each name takes a different route: by address, by nickname, by full name in another case, by a
  // group's name, and as "name <address>" for someone who is not in the file. The empty name does
  // not count as unresolved, so the answer is still S_OK.
  LPADRLIST names = list({{"anna@example.org", MAPI_TO},
                          {"Benny", MAPI_CC},
                          {"jane doe", MAPI_BCC},
                          {"team", MAPI_TO},
                          {"Zed <zed@example.org>", MAPI_CC},
                          {"", MAPI_TO}});
  ASSERT_EQ(book->ResolveName(0, 0, nullptr, names), S_OK);
  // The numbers are MAPI's: object type 6 is a mail user and 8 a distribution list; recipient
  // types 1, 2 and 3 are To, Cc and Bcc. Each entry must keep the recipient type it came with.
  const char* expected[] = {
      "Anna Adams|SMTP|anna@example.org|6|1",
      "Ben Brown|SMTP|ben@example.org|6|2",
      "Jane Doe|EX|/o=Corp/cn=Recipients/cn=jane|6|3",
      "Team|MAPIPDL||8|1",
      "Zed|SMTP|zed@example.org|6|2",
      "|(none)|(none)|-1|1",  // an empty name is left as it is
  };
  for (ULONG i = 0; i < names->cEntries; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Summary(names->aEntries[i]), expected[i]);
  }
  // The entry's address is the Exchange name, so the mail address must be found in this property.
  EXPECT_EQ(Text(names->aEntries[2], PR_SMTP_ADDRESS_A), "jane@corp.example");
  // A resolved entry is left alone the second time: its identifier says so.
  const LPSPropValue before = names->aEntries[0].rgPropVals;
  ASSERT_EQ(book->ResolveName(0, 0, nullptr, names), S_OK);
  // The pointer is compared and not the text, since a rebuilt entry would read the same.
  EXPECT_EQ(names->aEntries[0].rgPropVals, before);
  free(names);
  book->Release();
}

// What ResolveName answers, and what becomes of the list, by the flags, the
// address book's flags and the dialog helper's answer.
TEST_F(AddressBookTest, SaysOnStandardErrorWhichCardsItPassesOver) {
  std::ofstream(folder_.file("contacts.vcf"), std::ios::binary | std::ios::app)
      << "BEGIN:VCARD\r\nFN x\r\nEND:VCARD\r\n";
  ::testing::internal::CaptureStderr();
  IAddrBook* book = open();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "mapi32: " + folder_.file("contacts.vcf") +
                ":50: a card passed over: no ':' after the name and parameters of FN\n");
  LPADRLIST names = list({{"anna", MAPI_TO}});
  EXPECT_EQ(book->ResolveName(0, 0, nullptr, names), S_OK);  // the other cards are there
  free(names);
  book->Release();
}

// Without a dialog, an ambiguous name outranks an unresolved one in the result, and the names that
// do match are filled in all the same. With a dialog it is all or nothing: after a cancel even
// "anna" stays as typed. An unusable answer counts as a cancel, and so does any exit status but 0
// here, even with a good answer.
TEST_F(AddressBookTest, AnswersUnresolvedAndAmbiguousNamesByFlagsAndDialog) {
  // "ID" is a placeholder, as are "UPPER" and "NOMAIL" in the cases below; the loop puts real
  // identifiers in their place.
  const std::string pickBea = R"({"wells": [{"kind": "to", "recipients": [{"id": "ID"}]}]})";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, LONG>> names;
    ULONG flags;
    ULONG bookFlags;
    // Without a value the book is opened with no dialog command.
    std::optional<std::pair<std::string, int>> helper;  // answer and status
    HRESULT result;
    std::vector<std::string> after;  // display names after
  } cases[] = {
      {"ambiguous before unresolved",
       {{"Be", MAPI_TO}, {"Nobody", MAPI_TO}, {"anna", MAPI_TO}},
       0,
       0,
       {},
       MAPI_E_AMBIGUOUS_RECIP,
       {"Be", "Nobody", "Anna Adams"}},
      {"unresolved", {{"Nobody", MAPI_TO}, {"anna", MAPI_TO}}, 0, 0, {}, MAPI_E_UNRESOLVED, {"Nobody", "Anna Adams"}},
      {"a contact without mail is not matched", {{"Bert", MAPI_TO}}, 0, 0, {}, MAPI_E_UNRESOLVED, {"Bert"}},
      {"dialog without a helper: cancelled, list untouched",
       {{"Be", MAPI_TO}, {"anna", MAPI_TO}},
       MAPI_DIALOG,
       0,
       {},
       MAPI_E_USER_CANCEL,
       {"Be", "anna"}},
      {"AB_NO_DIALOG: the resolution's own error",
       {{"Be", MAPI_TO}},
       MAPI_DIALOG,
       AB_NO_DIALOG,
       std::make_pair(pickBea, 0),
       MAPI_E_AMBIGUOUS_RECIP,
       {"Be"}},
      {"the helper chooses",
       {{"Be", MAPI_TO}, {"anna", MAPI_TO}},
       MAPI_DIALOG,
       0,
       std::make_pair(pickBea, 0),
       S_OK,
       {"Bea Black", "Anna Adams"}},
      {"the helper types an address",
       {{"Nobody", MAPI_TO}},
       MAPI_DIALOG,
       0,
       std::make_pair(std::string(R"({"wells": [{"recipients": [{"address": "No Body <no@x.org>"}]}]})"), 0),
       S_OK,
       {"No Body"}},
      {"the helper cancels", {{"Be", MAPI_TO}}, MAPI_DIALOG, 0, std::make_pair(pickBea, 1), MAPI_E_USER_CANCEL, {"Be"}},
      {"the helper fails", {{"Be", MAPI_TO}}, MAPI_DIALOG, 0, std::make_pair(pickBea, 2), MAPI_E_USER_CANCEL, {"Be"}},
      {"bad JSON",
       {{"Be", MAPI_TO}},
       MAPI_DIALOG,
       0,
       std::make_pair(std::string("{\"wells\": ["), 0),
       MAPI_E_USER_CANCEL,
       {"Be"}},
      {"a choice too few",
       {{"Be", MAPI_TO}},
       MAPI_DIALOG,
       0,
       std::make_pair(std::string(R"({"wells": [{"kind": "to", "recipients": []}]})"), 0),
       MAPI_E_USER_CANCEL,
       {"Be"}},
      {"an entry that is not there",
       {{"Be", MAPI_TO}},
       MAPI_DIALOG,
       0,
       std::make_pair(std::string(R"({"wells": [{"recipients": [{"id": "00ff"}]}]})"), 0),
       MAPI_E_USER_CANCEL,
       {"Be"}},
      {"not an address",
       {{"Be", MAPI_TO}},
       MAPI_DIALOG,
       0,
       std::make_pair(std::string(R"({"wells": [{"recipients": [{"address": "no address"}]}]})"), 0),
       MAPI_E_USER_CANCEL,
       {"Be"}},
      {"an array", {{"Be", MAPI_TO}}, MAPI_DIALOG, 0, std::make_pair(std::string("[]"), 0), MAPI_E_USER_CANCEL, {"Be"}},
      {"an entry without mail",
       {{"Be", MAPI_TO}},
       MAPI_DIALOG,
       0,
       std::make_pair(std::string(R"({"wells": [{"recipients": [{"id": "NOMAIL"}]}]})"), 0),
       MAPI_E_USER_CANCEL,
       {"Be"}},
      {"upper-case hex",
       {{"Be", MAPI_TO}},
       MAPI_DIALOG,
       0,
       std::make_pair(std::string(R"({"wells": [{"recipients": [{"id": "UPPER"}]}]})"), 0),
       S_OK,
       {"Bea Black"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> dialog;
    if (c.helper) {
      std::string answer = c.helper->first;
      std::ostringstream id;
      // The identifier of Bea, the third card.
      IAddrBook* probe = open();
      // Resolving Bea's address yields the identifier the book itself gives out, so the answer
      // names her as a real helper would after reading the request.
      LPADRLIST bea = list({{"bea@example.org", MAPI_TO}});
      ASSERT_EQ(probe->ResolveName(0, 0, nullptr, bea), S_OK);
      const SPropValue* value = nullptr;
      for (ULONG i = 0; i < bea->aEntries[0].cValues; ++i) {
        if (bea->aEntries[0].rgPropVals[i].ulPropTag == PR_ENTRYID) value = &bea->aEntries[0].rgPropVals[i];
      }
      ASSERT_NE(value, nullptr);
      // Copied to text here because value points into the list, which is freed next.
      const std::string hex = HexText(std::span<const uint8_t>(value->Value.bin.lpb, value->Value.bin.cb));
      free(bea);
      probe->Release();
      // Each placeholder has letters that are not hex digits, so an identifier put in here cannot
      // be taken for one of the later placeholders.
      if (const size_t at = answer.find("ID"); at != std::string::npos) answer.replace(at, 2, hex);
      std::string upper = hex;
      for (char& digit : upper) digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
      if (const size_t at = answer.find("UPPER"); at != std::string::npos) answer.replace(at, 5, upper);
      // Built by hand, since ResolveName does not match a card without mail and so could not
      // supply it.
      const std::string noMail = HexText(MakeEntryId(EntryIdKind::Contact, "u:nomail"));
      if (const size_t at = answer.find("NOMAIL"); at != std::string::npos) answer.replace(at, 6, noMail);
      dialog = helper(answer, c.helper->second);
    }
    IAddrBook* book = open(dialog, c.bookFlags);
    LPADRLIST names = list(c.names);
    EXPECT_EQ(book->ResolveName(0x2a, c.flags, nullptr, names), c.result);
    std::vector<std::string> after;
    for (ULONG i = 0; i < names->cEntries; ++i) after.push_back(Text(names->aEntries[i], PR_DISPLAY_NAME_A));
    EXPECT_EQ(after, c.after);
    free(names);
    book->Release();
  }
}

TEST_F(AddressBookTest, TheResolveRequestNamesTheParentTheNamesAndTheirMatches) {
  // The helper exits with 1, which cancels the dialog, but it has saved the request by then.
  IAddrBook* book = open(helper("", 1));
  LPADRLIST names = list({{"Be", MAPI_CC}, {"anna", MAPI_TO}, {"Nobody", MAPI_BCC}});
  EXPECT_EQ(book->ResolveName(0x1234, MAPI_DIALOG, nullptr, names), MAPI_E_USER_CANCEL);
  const Json asked = request();
  ASSERT_TRUE(asked.is_object()) << asked;
  EXPECT_EQ(asked["dialog"], "resolve");
  EXPECT_EQ(asked["parent"], 0x1234);
  EXPECT_EQ(asked["caption"], "Check Names");
  // Two wells for three names: "anna" has exactly one match, so there is nothing to ask about her.
  ASSERT_EQ(asked["wells"].size(), 2u);
  EXPECT_EQ(asked["wells"][0]["kind"], "cc");
  EXPECT_EQ(asked["wells"][0]["recipients"][0]["name"], "Be");
  EXPECT_EQ(asked["wells"][0]["recipients"][0]["matches"].size(), 2u);  // Ben, Bea; Bert has no mail
  EXPECT_EQ(asked["wells"][1]["kind"], "bcc");
  EXPECT_EQ(asked["wells"][1]["recipients"][0]["matches"], Json::array());
  // A name that matched nothing needs the whole book to choose from.
  ASSERT_EQ(asked["candidates"].size(), 6u);
  // The identifier is copied from the request itself, so this compares the other fields and also
  // shows that there are no further ones. Jane is of type EX, but is shown with her mail address.
  EXPECT_EQ(asked["candidates"][3], (Json{{"id", asked["candidates"][3]["id"]},
                                          {"name", "Jane Doe"},
                                          {"address", "jane@corp.example"},
                                          {"type", "EX"},
                                          {"list", false}}));
  // Lists must carry their members, and other candidates must not have the key at all.
  for (const Json& candidate : asked["candidates"]) {
    EXPECT_EQ(candidate.contains("members"), candidate["list"] == true) << candidate;
  }
  free(names);

  // Names that all matched someone offer only what they matched, in file order.
  names = list({{"Be", MAPI_TO}, {"anna", MAPI_TO}});
  EXPECT_EQ(book->ResolveName(0, MAPI_DIALOG, nullptr, names), MAPI_E_USER_CANCEL);
  const Json offers = request();
  std::vector<std::string> offered;
  for (const Json& candidate : offers["candidates"]) offered.push_back(candidate["name"]);
  // Anna is left out, because her name was settled without the dialog.
  EXPECT_EQ(offered, (std::vector<std::string>{"Ben Brown", "Bea Black"}));
  free(names);
  book->Release();
}

TEST_F(AddressBookTest, ANameThatIsNotUtf8ReachesTheHelperReplaced) {
  IAddrBook* book = open(helper("", 1));
  // The byte ff cannot occur in UTF-8, which JSON text requires. It must arrive as U+FFFD, the
  // bytes ef bf bd, and must not keep the dialog from being asked.
  LPADRLIST names = list({{"B\xff", MAPI_TO}});
  EXPECT_EQ(book->ResolveName(0, MAPI_DIALOG, nullptr, names), MAPI_E_USER_CANCEL);
  EXPECT_EQ(request()["wells"][0]["recipients"][0]["name"], "B\xef\xbf\xbd");
  free(names);
  book->Release();
}

TEST_F(AddressBookTest, OpensGroupsAsListsOfTheirMembersInFileOrder) {
  IAddrBook* book = open();
  LPADRLIST names = list({{"Team", MAPI_TO}});
  ASSERT_EQ(book->ResolveName(0, 0, nullptr, names), S_OK);
  // Refers into the list's memory, so the list has to live until OpenEntry has read the
  // identifier.
  const SPropValue& id = names->aEntries[0].rgPropVals[0];
  ASSERT_EQ(id.ulPropTag, PR_ENTRYID);

  ULONG type = 0;
  IUnknown* opened = nullptr;
  ASSERT_EQ(book->OpenEntry(id.Value.bin.cb, reinterpret_cast<LPENTRYID>(id.Value.bin.lpb), nullptr, 0, &type, &opened),
            S_OK);
  ASSERT_EQ(type, MAPI_DISTLIST);
  // The cast relies on the type checked just before, as OpenEntry returns a plain IUnknown.
  auto* team = static_cast<IDistList*>(opened);
  IMAPITable* table = nullptr;
  ASSERT_EQ(team->GetContentsTable(0, &table), S_OK);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
  std::vector<std::string> members;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    // Members are not recipients of a message, so their rows have no recipient type and the
    // summaries end in -1.
    members.push_back(Summary({0, rows->aRow[i].cValues, rows->aRow[i].lpProps}));
    FreeBuffer(rows->aRow[i].lpProps);
  }
  FreeBuffer(rows);
  // Inner stays one row and is not replaced by its own members. Carl has no card, so his address
  // also serves as his name.
  EXPECT_EQ(members, (std::vector<std::string>{"Anna Adams|SMTP|anna@example.org|6|-1", "Inner|MAPIPDL||8|-1",
                                               "carl@example.org|SMTP|carl@example.org|6|-1"}));
  // The nested list opens in turn and names Team again: a row, not a loop.
  ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
  // The first query moved the table's position past its three rows. Reaching the end is no error:
  // the answer is an empty row set, which must be freed like any other.
  EXPECT_EQ(rows->cRows, 0u);
  FreeBuffer(rows);
  table->Release();
  team->Release();

  struct Case {
    const char* what;
    std::vector<uint8_t> id;
    HRESULT result;
    ULONG type;
  } cases[] = {
      {"the container of all", {}, S_OK, MAPI_ABCONT},
      {"a one-off", MakeOneOffEntryId({"X", "x@example.org"}), S_OK, MAPI_MAILUSER},
      {"a stranger's identifier", {1, 2, 3, 4, 5}, MAPI_E_UNKNOWN_ENTRYID, 0},
      {"an entry that is gone", MakeEntryId(EntryIdKind::Contact, "u:gone"), MAPI_E_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A value that is no expected type, so that a failed call is seen to set the type to 0.
    type = 99;
    opened = nullptr;
    // OpenEntry takes a pointer to non-const data, and the case is const.
    std::vector<uint8_t> bytes = c.id;
    EXPECT_EQ(book->OpenEntry(static_cast<ULONG>(bytes.size()), reinterpret_cast<LPENTRYID>(bytes.data()), nullptr, 0,
                              &type, &opened),
              c.result);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(opened != nullptr, c.result == S_OK);
    if (opened == nullptr) continue;
    // Entries are read-only: a value set is a problem, not a change.
    IMAPIProp* entry = c.type == MAPI_ABCONT ? static_cast<IMAPIProp*>(static_cast<IABContainer*>(opened))
                                             : static_cast<IMAPIProp*>(static_cast<IMailUser*>(opened));
    SPropValue name{PR_DISPLAY_NAME_A, 0, {}};
    name.Value.lpszA = const_cast<char*>("Changed");
    LPSPropProblemArray problems = nullptr;
    // The call as a whole succeeds; the refusal is reported for the single property, in an array
    // the caller has to free.
    EXPECT_EQ(entry->SetProps(1, &name, &problems), S_OK);
    ASSERT_NE(problems, nullptr);
    EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_NO_ACCESS);
    FreeBuffer(problems);
    opened->Release();
  }
  // A pointer that is not null and is never followed: it shows that a refused call clears the
  // output. Asking for write access is refused even for the container, which the empty identifier
  // stands for.
  opened = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(book->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type, &opened), MAPI_E_NO_ACCESS);
  EXPECT_EQ(opened, nullptr);
  free(names);
  book->Release();
}

TEST_F(AddressBookTest, TheAddressDialogReplacesTheListWithTheChosenWells) {
  IAddrBook* probe = open();
  LPADRLIST resolved = list({{"anna", MAPI_TO}, {"jane", MAPI_CC}});
  ASSERT_EQ(probe->ResolveName(0, 0, nullptr, resolved), S_OK);
  probe->Release();
  // Reads the first property without looking at its tag, and so depends on the book putting
  // PR_ENTRYID first in a resolved entry.
  auto hexOf = [](const ADRENTRY& entry) {
    return HexText(std::span<const uint8_t>(entry.rgPropVals[0].Value.bin.lpb, entry.rgPropVals[0].Value.bin.cb));
  };
  // Taken as text before Address replaces the list that the identifier lies in.
  const std::string anna = hexOf(resolved->aEntries[0]);
  // Both people are put in the Cc well and To is left empty. Anna was a To recipient, so her type
  // has to change from 1 to 2, and Jane has to disappear.
  const Json answer = {{"wells",
                        {{{"kind", "cc"}, {"recipients", {{{"id", anna}}, {{"address", "x@example.org"}}}}},
                         {{"kind", "to"}, {"recipients", Json::array()}}}}};

  // The order here is the order of the wells in the request.
  ULONG comps[] = {MAPI_TO, MAPI_CC};
  ADRPARM parameters{};
  parameters.ulFlags = DIALOG_MODAL | AB_RESOLVE;
  parameters.lpszCaption = const_cast<char*>("Pick people");
  parameters.cDestFields = 2;
  parameters.lpulDestComps = comps;
  IAddrBook* book = open(helper(answer.dump(), 0));
  ULONG_PTR window = 77;
  // The pointer to the list is passed by address because the dialog's choice comes back as a new
  // list. The old one is then no longer the test's to free; TearDown would notice if it stayed
  // behind.
  ASSERT_EQ(book->Address(&window, &parameters, &resolved), S_OK);
  ASSERT_EQ(resolved->cEntries, 2u);
  EXPECT_EQ(Summary(resolved->aEntries[0]), "Anna Adams|SMTP|anna@example.org|6|2");
  EXPECT_EQ(Summary(resolved->aEntries[1]), "x@example.org|SMTP|x@example.org|6|2");

  // The request shows the list as it was before the dialog: Anna under To and Jane under Cc.
  const Json asked = request();
  EXPECT_EQ(asked["dialog"], "address");
  EXPECT_EQ(asked["parent"], 77);
  EXPECT_EQ(asked["caption"], "Pick people");
  ASSERT_EQ(asked["wells"].size(), 2u);
  // No titles were set in the parameters, so the well is named after its recipient type.
  EXPECT_EQ(asked["wells"][0]["title"], "To");
  EXPECT_EQ(asked["wells"][0]["recipients"][0]["name"], "Anna Adams");
  EXPECT_EQ(asked["wells"][1]["kind"], "cc");
  EXPECT_EQ(asked["wells"][1]["recipients"][0]["address"], "jane@corp.example");
  book->Release();

  // Cancelled, failed or refused dialogs leave the list as it was.
  for (const auto& [what, dialog, flags] :
       {std::tuple<const char*, std::vector<std::string>, ULONG>{"cancel", helper("", 1), 0},
        {"a well of another kind", helper(R"({"wells": [{"kind": "bcc", "recipients": []}]})", 0), 0},
        {"no helper", {}, 0},
        {"AB_NO_DIALOG", helper(answer.dump(), 0), AB_NO_DIALOG}}) {
    SCOPED_TRACE(what);
    book = open(dialog, flags);
    const LPADRLIST before = resolved;
    // With AB_NO_DIALOG, too, the result is a cancel: unlike ResolveName, Address has no
    // resolution error to return instead.
    EXPECT_EQ(book->Address(&window, &parameters, &resolved), MAPI_E_USER_CANCEL);
    // The same pointer must come back, so the list stays the test's own and is freed once, after
    // the loop.
    EXPECT_EQ(resolved, before);
    book->Release();
  }
  free(resolved);
}

}  // namespace
}  // namespace postern::provider
