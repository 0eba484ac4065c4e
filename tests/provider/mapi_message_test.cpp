// A message's recipients and what they become in the written mail: rows added,
// changed and removed by PR_ROWID, Exchange entries given their SMTP address
// from the contacts, distribution lists expanded to their members; and the
// compose form's tokens.
#include "provider/mapi/Message.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mapi/Flags.h"
#include "mapi/Guids.h"
#include "mapi/Tags.h"
#include "provider/contacts/ContactBook.h"
#include "provider/mapi/Buffers.h"
#include "provider/mapi/LiveCounts.h"
#include "provider/mapi/RowTable.h"
#include "provider/mapi/Session.h"
#include "provider/profile/ProfileStore.h"
#include "tests/support/InChild.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace postern::provider;
using postern::testing::TempFolder;

// Jane's card carries this as X-LEGACYDN, which is how an entry of type EX leads to her SMTP
// address.
constexpr char kJaneDn[] = "/o=Corp/ou=Admin/cn=Recipients/cn=jane";

// END:VCARD is appended directly, so the lines passed in must end with a line break of their own.
std::string Card(const std::string& lines) { return "BEGIN:VCARD\r\nVERSION:4.0\r\n" + lines + "END:VCARD\r\n"; }

// One recipient entry, its values in MAPI memory of its own as the broker's are.
struct Entry {
  // Texts and bytes are kept apart from the values, whose pointers stay null until a List is
  // built. Setting them earlier would not do, since a growing vector may move its strings and
  // leave the pointers behind. The first string value belongs to texts[0], the second to texts[1],
  // and binaries are paired in the same way.
  std::vector<SPropValue> values;
  std::vector<std::string> texts;
  std::vector<std::string> binaries;
  // The tag must be of type PT_STRING8: with another type List would not use up this text, and
  // each later string value would get the one before its own.
  Entry& text(ULONG tag, std::string value) {
    texts.push_back(std::move(value));
    SPropValue v{};
    v.ulPropTag = tag;
    values.push_back(v);
    return *this;
  }
  Entry& number(ULONG tag, LONG value) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = value;
    values.push_back(v);
    return *this;
  }
  // As with text(), the order of the calls pairs bytes with values, so the tag must be of type
  // PT_BINARY.
  Entry& binary(ULONG tag, std::string bytes) {
    binaries.push_back(std::move(bytes));
    SPropValue v{};
    v.ulPropTag = tag;
    values.push_back(v);
    return *this;
  }
  // A value whose tag is 0, which a list may contain between real ones; it takes neither a text
  // nor a binary.
  Entry& zero() {
    values.push_back(SPropValue{});
    return *this;
  }
};

// An ADRLIST over the entries, pointing into them.
class List {
 public:
  // Header and entries share one block, while the values and their strings remain the property of
  // the entries, which must outlive the list and stay unchanged while it is used. The pointers are
  // written into the entries themselves, so a second List over the same entries simply sets them
  // again.
  explicit List(std::vector<Entry>& entries) : block_(ADRLISTSize(static_cast<ULONG>(entries.size())) + 16) {
    list_ = reinterpret_cast<LPADRLIST>(block_.data());
    list_->cEntries = static_cast<ULONG>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      Entry& entry = entries[i];
      // Both counters start anew for each entry. For name, address type and address they run over
      // texts[0], texts[1] and texts[2], and a number in between moves neither.
      size_t text = 0;
      size_t binary = 0;
      for (SPropValue& value : entry.values) {
        if (PROP_TYPE(value.ulPropTag) == PT_STRING8) value.Value.lpszA = entry.texts[text++].data();
        if (PROP_TYPE(value.ulPropTag) == PT_BINARY) {
          std::string& bytes = entry.binaries[binary++];
          value.Value.bin = {static_cast<ULONG>(bytes.size()), reinterpret_cast<LPBYTE>(bytes.data())};
        }
      }
      // An entry without values is passed as a count of 0 and a null pointer.
      list_->aEntries[i] = {0, static_cast<ULONG>(entry.values.size()),
                            entry.values.empty() ? nullptr : entry.values.data()};
    }
  }
  // The pointer is good for as long as this object. A temporary, as in List(added).get(), lasts to
  // the end of the full expression and so through the call that takes it.
  LPADRLIST get() { return list_; }

 private:
  std::vector<std::byte> block_;
  LPADRLIST list_;
};

class MapiMessageTest : public ::testing::Test {
 protected:
  // Team contains Anna and Sub, and Sub contains Team again and Carl. An expansion that did not
  // notice the circle would never end; a correct one yields Anna and Carl.
  MapiMessageTest() {
    std::ofstream(folder_.file("contacts.vcf"))
        << Card("UID:a\r\nFN:Anna\r\nEMAIL:anna@example.org\r\n") +
               Card(std::string("UID:j\r\nFN:Jane Doe\r\nEMAIL:jane@corp.example\r\nX-LEGACYDN:") + kJaneDn + "\r\n") +
               Card("UID:team\r\nKIND:group\r\nFN:Team\r\nMEMBER:urn:uuid:a\r\nMEMBER:urn:uuid:sub\r\n") +
               Card("UID:sub\r\nKIND:group\r\nFN:Sub\r\nMEMBER:urn:uuid:team\r\nMEMBER:mailto:carl@example.org\r\n");
    // Only the profile is filled in and no mail store is opened. The attachment tests, which need
    // one for their data files, make a context of their own.
    auto context = std::make_shared<StoreContext>();
    context->profile.name = "Work";
    context->profile.contacts = folder_.file("contacts.vcf");
    context->profile.from = "Jane Doe <jane@example.org>";
    store_ = context;
  }

  // The recipient rows as GetRecipientTable gives them: display name and row id.
  std::vector<std::pair<std::string, LONG>> rows(Message& message) {
    std::vector<std::pair<std::string, LONG>> found;
    LPMAPITABLE table = nullptr;
    EXPECT_EQ(message.GetRecipientTable(0, &table), S_OK);
    // Fixes the positions read below: the name is values[0] and the row id values[1].
    SizedSPropTagArray<2> columns{2, {PR_DISPLAY_NAME_A, PR_ROWID}};
    table->SetColumns(columns.get(), 0);
    LPSRowSet set = nullptr;
    EXPECT_EQ(table->QueryRows(100, 0, &set), S_OK);
    for (ULONG i = 0; i < set->cRows; ++i) {
      const SPropValue* values = set->aRow[i].lpProps;
      // A row without a display name has a value of another type in that column, whose union must
      // not be read as a string; it is listed with an empty name.
      found.emplace_back(PROP_TYPE(values[0].ulPropTag) == PT_STRING8 ? values[0].Value.lpszA : "", values[1].Value.l);
      FreeBuffer(set->aRow[i].lpProps);
    }
    FreeBuffer(set);
    table->Release();
    return found;
  }

  TempFolder folder_{"mapi-message"};
  SharedStore store_;
};

using Rows = std::vector<std::pair<std::string, LONG>>;

TEST_F(MapiMessageTest, RecipientsAreAddedChangedAndRemovedByRowId) {
  // The count covers every live object of the process, so it is compared with its value before the
  // test rather than with zero.
  const long objectsBefore = LiveObjects();
  auto* message = new Message(store_, StoreFolder::Outbox);
  std::vector<Entry> added(3);
  added[0].text(PR_DISPLAY_NAME_A, "Anna").zero().number(PR_RECIPIENT_TYPE, MAPI_TO);
  // added[1] has no values: it names nobody and adds no row.
  added[2].text(PR_DISPLAY_NAME_A, "Ben").number(PR_RECIPIENT_TYPE, MAPI_CC);
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, List(added).get()), S_OK);
  // The empty entry used up no id either: Ben, third in the list, gets 1.
  EXPECT_EQ(rows(*message), (Rows{{"Anna", 0}, {"Ben", 1}}));

  std::vector<Entry> changed(1);
  changed[0].text(PR_DISPLAY_NAME_A, "Benjamin").number(PR_ROWID, 1);
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_MODIFY, List(changed).get()), S_OK);
  EXPECT_EQ(rows(*message), (Rows{{"Anna", 0}, {"Benjamin", 1}}));

  std::vector<Entry> removed(1);
  removed[0].number(PR_ROWID, 0);
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_REMOVE, List(removed).get()), S_OK);
  EXPECT_EQ(rows(*message), (Rows{{"Benjamin", 1}}));

  // A removal without PR_ROWID, or two modes at once, changes nothing.
  std::vector<Entry> nameless(1);
  // This one entry serves four calls. The three that fail must leave Benjamin's row as it was, and
  // the last, without a mode, puts Carl in its place.
  nameless[0].text(PR_DISPLAY_NAME_A, "Carl");
  EXPECT_EQ(message->ModifyRecipients(MODRECIP_REMOVE, List(nameless).get()), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(message->ModifyRecipients(MODRECIP_ADD | MODRECIP_REMOVE, List(nameless).get()), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(message->ModifyRecipients(MODRECIP_ADD, nullptr), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(rows(*message), (Rows{{"Benjamin", 1}}));

  // No mode: the list replaces the table.
  ASSERT_EQ(message->ModifyRecipients(0, List(nameless).get()), S_OK);
  // The new row gets 2, though the table was emptied and 0 and 1 are free: ids once given are not
  // handed out again.
  EXPECT_EQ(rows(*message), (Rows{{"Carl", 2}}));
  EXPECT_EQ(message->Release(), 0u);
  EXPECT_EQ(LiveObjects(), objectsBefore);
}

// One call changes or removes many rows: each change finds its row wherever
// it stands (a row the same call added among them), repeated and unknown ids
// included, and what stays keeps its order.
TEST_F(MapiMessageTest, OneCallChangesOrRemovesManyRowsByTheirIds) {
  auto* message = new Message(store_, StoreFolder::Outbox);
  std::vector<Entry> added(5);
  for (size_t i = 0; i < added.size(); ++i) added[i].text(PR_DISPLAY_NAME_A, "R" + std::to_string(i));
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, List(added).get()), S_OK);

  // Ids 4 and 1 exist and are changed out of order. Id 9 does not, so the third entry adds a row
  // for it, and the fourth must find that new row rather than add another. Id 1 comes twice, and
  // the later name stays.
  std::vector<Entry> changed(5);
  changed[0].text(PR_DISPLAY_NAME_A, "Four").number(PR_ROWID, 4);
  changed[1].text(PR_DISPLAY_NAME_A, "One").number(PR_ROWID, 1);
  changed[2].text(PR_DISPLAY_NAME_A, "Nine").number(PR_ROWID, 9);
  changed[3].text(PR_DISPLAY_NAME_A, "Nine again").number(PR_ROWID, 9);
  changed[4].text(PR_DISPLAY_NAME_A, "One again").number(PR_ROWID, 1);
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_MODIFY, List(changed).get()), S_OK);
  EXPECT_EQ(rows(*message), (Rows{{"R0", 0}, {"One again", 1}, {"R2", 2}, {"R3", 3}, {"Four", 4}, {"Nine again", 9}}));

  std::vector<Entry> removed(4);
  // Id 4 is named twice and 77 belongs to no row; neither makes the call fail.
  removed[0].number(PR_ROWID, 4);
  removed[1].number(PR_ROWID, 0);
  removed[2].number(PR_ROWID, 4);
  removed[3].number(PR_ROWID, 77);
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_REMOVE, List(removed).get()), S_OK);
  EXPECT_EQ(rows(*message), (Rows{{"One again", 1}, {"R2", 2}, {"R3", 3}, {"Nine again", 9}}));

  // Ids go on above the highest one held.
  std::vector<Entry> more(1);
  more[0].text(PR_DISPLAY_NAME_A, "Next");
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, List(more).get()), S_OK);
  EXPECT_EQ(rows(*message).back(), (std::pair<std::string, LONG>{"Next", 10}));
  message->Release();
}

TEST_F(MapiMessageTest, AnExchangeRecipientCarriesItsSmtpAddressInTheTable) {
  auto* message = new Message(store_, StoreFolder::Trash);
  std::vector<Entry> entries(1);
  // The DN as the user typed it, in other case.
  std::string dn = kJaneDn;
  // toupper is defined for EOF and values of unsigned char only, hence the inner cast.
  for (char& c : dn) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // No PR_SMTP_ADDRESS_A is given, so the one found in the table below must have been added by the
  // message, from Jane's card.
  entries[0].text(PR_DISPLAY_NAME_A, "Jane Doe").text(PR_ADDRTYPE_A, "EX").text(PR_EMAIL_ADDRESS_A, dn);
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, List(entries).get()), S_OK);
  LPMAPITABLE table = nullptr;
  ASSERT_EQ(message->GetRecipientTable(0, &table), S_OK);
  LPSRowSet set = nullptr;
  ASSERT_EQ(table->QueryRows(1, 0, &set), S_OK);
  ASSERT_EQ(set->cRows, 1u);
  const SPropValue* smtp = nullptr;
  // No columns were chosen, so the property is searched for by its tag instead of taken from a
  // fixed position.
  for (ULONG i = 0; i < set->aRow[0].cValues; ++i) {
    if (set->aRow[0].lpProps[i].ulPropTag == PR_SMTP_ADDRESS_A) smtp = &set->aRow[0].lpProps[i];
  }
  ASSERT_NE(smtp, nullptr);
  EXPECT_STREQ(smtp->Value.lpszA, "jane@corp.example");
  FreeBuffer(set->aRow[0].lpProps);
  FreeBuffer(set);
  table->Release();
  message->Release();
}

TEST_F(MapiMessageTest, TheWrittenRecipientsHaveListsExpandedAndEachItsInternetAddress) {
  std::ostringstream ignored;
  // Loaded separately from the message, from the same file, merely to learn the entry identifier
  // under which Team is known; the message has to recognise it when it expands the list.
  ContactBook book = ContactBook::Load(store_->profile.contacts, ignored);
  size_t team = 0;
  while (book.entries()[team].name != "Team") ++team;
  const EntryId teamId = book.entryIdOf(team);

  auto* message = new Message(store_, StoreFolder::Outbox);
  std::vector<Entry> entries(7);
  // No recipient type is given here or for Jane, and both are written with kind 0, as To
  // recipients.
  entries[0].text(PR_DISPLAY_NAME_A, "Bo").text(PR_ADDRTYPE_A, "SMTP").text(PR_EMAIL_ADDRESS_A, "bo@example.org");
  entries[1].text(PR_DISPLAY_NAME_A, "Jane Doe").text(PR_ADDRTYPE_A, "EX").text(PR_EMAIL_ADDRESS_A, kJaneDn);
  entries[2]
      .text(PR_DISPLAY_NAME_A, "Team")
      .number(PR_OBJECT_TYPE, MAPI_DISTLIST)
      .binary(PR_ENTRYID, std::string(teamId.begin(), teamId.end()))
      .number(PR_RECIPIENT_TYPE, MAPI_CC);
  entries[3].text(PR_DISPLAY_NAME_A, "Secret").text(PR_ADDRTYPE_A, "SMTP").text(PR_EMAIL_ADDRESS_A, "s@example.org");
  entries[3].number(PR_RECIPIENT_TYPE, MAPI_BCC);
  entries[4].text(PR_DISPLAY_NAME_A, "Me").text(PR_ADDRTYPE_A, "SMTP").text(PR_EMAIL_ADDRESS_A, "me@example.org");
  // An originator is not among the written recipients, so this address must be missing from the
  // result.
  entries[4].number(PR_RECIPIENT_TYPE, MAPI_ORIG);
  // Each address once in its header, whether typed before or after a list that has it.
  entries[5].text(PR_DISPLAY_NAME_A, "Carl").text(PR_ADDRTYPE_A, "SMTP").text(PR_EMAIL_ADDRESS_A, "carl@example.org");
  entries[5].number(PR_RECIPIENT_TYPE, MAPI_CC);
  entries[6].text(PR_DISPLAY_NAME_A, "A").text(PR_ADDRTYPE_A, "SMTP").text(PR_EMAIL_ADDRESS_A, "ANNA@example.org");
  entries[6].number(PR_RECIPIENT_TYPE, MAPI_CC);
  // Puts Carl before Team, while the "A" entry stays after it, so a duplicate is met on either
  // side of the list. Swapping is possible here because no List has yet set pointers into the
  // entries.
  std::swap(entries[2], entries[5]);
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, List(entries).get()), S_OK);

  ComposedMessage composed;
  ASSERT_EQ(message->compose(composed), S_OK);
  EXPECT_EQ(composed.from, "Jane Doe <jane@example.org>");
  std::vector<std::string> written;
  for (const Recipient& recipient : composed.recipients) {
    written.push_back(std::to_string(static_cast<int>(recipient.kind)) + " " + recipient.address);
  }
  EXPECT_EQ(written, (std::vector<std::string>{"0 bo@example.org", "0 jane@corp.example", "1 carl@example.org",
                                               "2 s@example.org", "1 anna@example.org"}));

  // A recipient that has no internet address cannot be written.
  std::vector<Entry> unknown(1);
  unknown[0].text(PR_DISPLAY_NAME_A, "Nobody").text(PR_ADDRTYPE_A, "X400").text(PR_EMAIL_ADDRESS_A, "c=us;a=x");
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, List(unknown).get()), S_OK);
  // One recipient that cannot be written fails the whole call, although the earlier ones are still
  // in the table and composed well before.
  EXPECT_EQ(message->compose(composed), MAPI_E_INVALID_PARAMETER);
  message->Release();
}

TEST_F(MapiMessageTest, AttachmentDataGoesToAnUnnamedFileInTmpAndLeavesWithAnUnsavedMessage) {
  // A copy of the fixture's profile with a store folder added, opened for real, as the data files
  // are made in its tmp directory.
  auto context = std::make_shared<StoreContext>();
  context->profile = store_->profile;
  context->profile.store = folder_.file("Mail");
  ASSERT_TRUE(OpenProfileStore(context->profile, context->store).ok());
  const std::string tmp = folder_.file("Mail/tmp");
  // Lists every file that has a name anywhere in the store, leaving out the maildirfolder marker.
  auto files = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.file("Mail"))) {
      if (entry.is_regular_file() && entry.path().filename() != "maildirfolder") found.push_back(entry.path());
    }
    return found;
  };
  // The data files this process holds open: they have no name.
  auto dataFiles = [&] {
    size_t open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      // The overload with an error code gives an empty path for a link that cannot be read, which
      // is then not counted, where the other one would throw.
      std::error_code gone;
      // rfind with position 0 tests for a prefix. The link of an open file without a name still
      // shows the directory it was made in, so it is recognised by tmp.
      open += std::filesystem::read_symlink(entry.path(), gone).string().rfind(tmp + "/", 0) == 0;
    }
    return open;
  };
  auto* message = new Message(context, StoreFolder::Outbox);
  // The unsaved attachment comes first: its data file is gone again before the second round, so a
  // count of 1 there can only mean the saved one, which the message now keeps open until its own
  // release.
  for (bool save : {false, true}) {
    SCOPED_TRACE(save);
    LPATTACH attachment = nullptr;
    ULONG number = 99;
    ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attachment), S_OK);
    LPUNKNOWN opened = nullptr;
    // The data is offered as a stream only, and the refused request must not leave a data file
    // behind, or the count of 1 below would be 2.
    EXPECT_EQ(attachment->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IUnknown, STGM_WRITE, MAPI_CREATE, &opened),
              MAPI_E_INTERFACE_NOT_SUPPORTED);
    ASSERT_EQ(
        attachment->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_WRITE, MAPI_CREATE | MAPI_MODIFY, &opened),
        S_OK);
    auto* stream = static_cast<IStream*>(opened);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("data", 4, &written), S_OK);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(files(), std::vector<std::string>());
    EXPECT_EQ(dataFiles(), 1u);
    EXPECT_EQ(stream->Commit(0), S_OK);
    stream->Release();
    if (save) {
      EXPECT_EQ(attachment->SaveChanges(0), S_OK);
    }
    attachment->Release();
    EXPECT_EQ(dataFiles(), save ? 1u : 0u) << "an attachment released unsaved takes its data along";
  }
  EXPECT_EQ(message->Release(), 0u);
  EXPECT_EQ(dataFiles(), 0u);
  EXPECT_EQ(files(), std::vector<std::string>()) << "a message released unsaved leaves nothing";
}

// Attachment data whose last held writes never reached the file (here past a
// file size limit, which the room reserved for them does not meet) makes no
// mail, even when the writer did not look at the stream's Commit.
TEST_F(MapiMessageTest, AttachmentDataThatDidNotReachItsFileMakesNoMail) {
  auto context = std::make_shared<StoreContext>();
  context->profile = store_->profile;
  context->profile.store = folder_.file("Mail");
  ASSERT_TRUE(OpenProfileStore(context->profile, context->store).ok());
  // The limit is the child's alone; a write past it fails with EFBIG.
  const int code = postern::testing::InChild([&] {
    // By default SIGXFSZ ends the process; once it is ignored, the write returns an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // Room for two of the 4096-byte chunks. The loop below offers four, 16384 bytes, so the data
    // cannot all fit.
    const rlimit limit{8192, 8192};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 77;
    auto* message = new Message(context, StoreFolder::Outbox);
    LPATTACH attachment = nullptr;
    ULONG number = 0;
    LPUNKNOWN opened = nullptr;
    if (message->CreateAttach(nullptr, 0, &number, &attachment) != S_OK ||
        attachment->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_WRITE, MAPI_CREATE | MAPI_MODIFY, &opened) !=
            S_OK) {
      return 1;
    }
    auto* stream = static_cast<IStream*>(opened);
    const std::string chunk(4096, 'd');
    bool refused = false;
    for (int i = 0; i < 4 && !refused; ++i) {
      ULONG written = 0;
      refused = stream->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &written) != S_OK;
    }
    // The result is dropped on purpose: the loss has to be remembered and come out in compose,
    // without the caller's help.
    stream->Commit(0);
    stream->Release();
    attachment->SaveChanges(0);
    attachment->Release();
    ComposedMessage composed;
    // Either a write said so at once, or the mail is not composed.
    const bool made = message->compose(composed) == S_OK;
    message->Release();
    // The condition groups as (refused || !made) ? 0 : 2. The child answers 1 when the attachment
    // could not be set up, 2 when a mail was made from incomplete data, and 77 when the limit
    // could not be set.
    return refused || !made ? 0 : 2;
  });
  if (code == 77) GTEST_SKIP() << "no file size limit could be set";
  EXPECT_EQ(code, 0) << "a mail was composed with part of its attachment";
}

TEST_F(MapiMessageTest, TheFormTakesOnlyThisProvidersMessagesAndTheSessionReleasesTokensLeft) {
  // Taken before the session and message exist, so the equal count at the end shows that the
  // session, on its own release, let go of the message whose token was never used.
  const long objectsBefore = LiveObjects();
  auto* session = new Session(store_->profile);
  auto* message = new Message(store_, StoreFolder::Outbox);
  ULONG token = 0;
  ASSERT_EQ(session->PrepareForm(nullptr, message, &token), S_OK);
  EXPECT_NE(token, 0u);
  EXPECT_EQ(message->Release(), 1u) << "the session holds its own reference";
  // A token that was not handed out is refused, and the real one remains with the session.
  EXPECT_EQ(session->ShowForm(0, nullptr, nullptr, nullptr, token + 1, nullptr, 0, 0, 0, 0, nullptr),
            MAPI_E_INVALID_PARAMETER);
  auto* table = new RowTable({});
  ULONG other = 0;
  // The pointer is really a table's, forced into the message type, so PrepareForm has to find out
  // that it is not one of its own messages before it uses it as one.
  EXPECT_EQ(session->PrepareForm(nullptr, reinterpret_cast<LPMESSAGE>(static_cast<IMAPITable*>(table)), &other),
            MAPI_E_INVALID_PARAMETER);
  table->Release();
  EXPECT_EQ(session->Release(), 0u);
  EXPECT_EQ(LiveObjects(), objectsBefore);
}

}  // namespace
