#include "provider/contacts/ContactBook.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "provider/contacts/EntryIdentifier.h"
#include "tests/support/TempFolder.h"

namespace postern::provider {
namespace {

// Each property line passed in must bring its own CRLF, because END:VCARD is appended directly.
// The three lines added here count in the line numbers that the tests expect.
std::string Card(const std::string& lines, const std::string& version = "4.0") {
  return "BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + lines + "END:VCARD\r\n";
}

// Anna and Ben as contacts, Jane as an Exchange-style entry, and groups: Team
// (Anna, Sub, a plain address), Sub (Ben, Team: a cycle), Self (itself).
const std::string kBook =
    Card(
        "UID:urn:uuid:a\r\nFN:Anna Adams\r\nNICKNAME:Annie,AA\r\nEMAIL;TYPE=work:anna@work.org\r\n"
        "EMAIL;PREF=1:anna@example.org\r\n") +
    Card("UID:b\r\nFN:Ben Brown\r\nEMAIL:ben@example.org\r\nEMAIL;TYPE=INTERNET,PREF:ben@pref.org\r\n", "3.0") +
    Card("UID:j\r\nFN:Jane Doe\r\nEMAIL:jane@corp.example\r\nX-LEGACYDN:/o=Corp/ou=Admin/cn=Recipients/cn=jane\r\n") +
    Card(
        "UID:urn:uuid:team\r\nKIND:group\r\nFN:Team\r\nMEMBER:urn:uuid:a\r\nMEMBER:urn:uuid:sub\r\n"
        "MEMBER:mailto:Carl%20C%20%3Ccarl@example.org%3E\r\nMEMBER:tel:+1-555\r\n") +
    Card(
        "UID:sub\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nFN:Sub\r\nX-ADDRESSBOOKSERVER-MEMBER:urn:uuid:b\r\n"
        "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:TEAM\r\nX-ADDRESSBOOKSERVER-MEMBER:urn:uuid:a\r\n",
        "3.0") +
    Card("UID:self\r\nKIND:group\r\nFN:Self\r\nMEMBER:urn:uuid:self\r\nMEMBER:mailto:solo@example.org\r\n") +
    Card("N:Smith;John;Q.;Dr.;\r\nEMAIL:john@example.org\r\n", "3.0");

class ContactBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    book_ = ContactBook::Parse(kBook, "book.vcf", warnings_);
    ASSERT_EQ(book_.entries().size(), 7u);
  }
  // ASSERT macros need a void function, so a missing name is recorded with ADD_FAILURE and the
  // test goes on with index 0.
  size_t indexOf(const std::string& name) const {
    for (size_t i = 0; i < book_.entries().size(); ++i) {
      if (book_.entries()[i].name == name) return i;
    }
    ADD_FAILURE() << "no entry " << name;
    return 0;
  }
  std::vector<std::string> expanded(const std::string& name) const {
    std::vector<std::string> addresses;
    for (const ExpandedAddress& address : book_.expandToAddresses(book_.entryIdOf(indexOf(name)))) {
      addresses.push_back(address.name + " <" + address.address + ">");
    }
    return addresses;
  }

  std::ostringstream warnings_;
  ContactBook book_;
};

TEST_F(ContactBookTest, ReadsContactsWithTheirPreferredAddress) {
  const ContactEntry& anna = book_.entries()[indexOf("Anna Adams")];
  EXPECT_EQ(anna.uid, "a");
  EXPECT_EQ(anna.address, "anna@example.org");  // PREF=1 over the first
  EXPECT_EQ(anna.nicknames, (std::vector<std::string>{"Annie", "AA"}));
  EXPECT_EQ(anna.kind, EntryKind::Contact);
  EXPECT_EQ(book_.entries()[indexOf("Ben Brown")].address, "ben@pref.org");  // 3.0 TYPE=PREF
  const ContactEntry& jane = book_.entries()[indexOf("Jane Doe")];
  EXPECT_TRUE(jane.isExchange());
  EXPECT_EQ(jane.address, "jane@corp.example");
  // A card without FN is named from N.
  EXPECT_EQ(book_.entries()[6].name, "Dr. John Q. Smith");
  EXPECT_EQ(book_.sourceOf(6), "book.vcf:50");
}

TEST_F(ContactBookTest, GroupsListTheirMembersInFileOrder) {
  const ContactEntry& team = book_.entries()[indexOf("Team")];
  ASSERT_EQ(team.kind, EntryKind::Group);
  ASSERT_EQ(team.members.size(), 3u);  // tel: names no mail recipient
  EXPECT_EQ(team.members[0].entry, indexOf("Anna Adams"));
  EXPECT_EQ(team.members[1].entry, indexOf("Sub"));
  // This mailto: member has no entry, so it carries its own name and address, percent-decoded and
  // split at the angle brackets.
  EXPECT_FALSE(team.members[2].entry);
  EXPECT_EQ(team.members[2].name, "Carl C");
  EXPECT_EQ(team.members[2].address, "carl@example.org");
  EXPECT_EQ(book_.entries()[indexOf("Sub")].members.size(), 3u);
  // No warning means that tel: was left out quietly and that urn:uuid:TEAM found the UID team in
  // spite of its case.
  EXPECT_EQ(warnings_.str(), "");
}

// Nested groups are expanded in place, depth first. From Team: Anna, then Ben out of Sub, whose
// links to Team and Anna add nothing new, then Carl. From Sub: Ben, then Team with Anna and Carl,
// so the same three come out in another order.
TEST_F(ContactBookTest, ExpandsNestedGroupsTakingEachListAndAddressOnce) {
  EXPECT_EQ(expanded("Team"), (std::vector<std::string>{"Anna Adams <anna@example.org>", "Ben Brown <ben@pref.org>",
                                                        "Carl C <carl@example.org>"}));
  EXPECT_EQ(expanded("Sub"), (std::vector<std::string>{"Ben Brown <ben@pref.org>", "Anna Adams <anna@example.org>",
                                                       "Carl C <carl@example.org>"}));
  // The link to itself adds nothing, and a mailto: member without a display name takes its address
  // as name.
  EXPECT_EQ(expanded("Self"), (std::vector<std::string>{"solo@example.org <solo@example.org>"}));
  EXPECT_EQ(expanded("Jane Doe"), (std::vector<std::string>{"Jane Doe <jane@corp.example>"}));
  EXPECT_TRUE(book_.expandToAddresses(std::vector<uint8_t>{1, 2, 3}).empty());
}

TEST_F(ContactBookTest, EntryIdentifiersFindTheirEntryOnly) {
  // John's card has no UID, yet its identifier must lead back to index 6.
  for (size_t i = 0; i < book_.entries().size(); ++i) {
    SCOPED_TRACE(book_.entries()[i].name);
    EXPECT_EQ(book_.find(book_.entryIdOf(i)), i);
  }
  EntryId forged = book_.entryIdOf(0);
  forged.back() ^= 1;
  EXPECT_FALSE(book_.find(forged));
  EXPECT_FALSE(book_.find(MakeEntryId(EntryIdKind::Contact, "u:nobody")));
  // One byte too short to hold the kind, which sits at index 21 as the assignment below shows.
  EXPECT_FALSE(book_.find(std::vector<uint8_t>(21, 0)));
  // A group's identifier does not name a contact of the same key.
  EntryId teamAsContact = book_.entryIdOf(indexOf("Team"));
  teamAsContact[21] = static_cast<uint8_t>(EntryIdKind::Contact);
  EXPECT_FALSE(book_.find(teamAsContact));
}

TEST(ContactBookGroups, DeepChainsAndUnknownMembersEnd) {
  // A chain of 20000 groups, each naming the next and the first: no recursion
  // that the nesting could exhaust, and each list taken once.
  std::string text;
  const int depth = 20000;
  // The modulo closes the chain, group 19999 naming g0 again, and i % 7 limits the addresses to m0
  // through m6.
  for (int i = 0; i < depth; ++i) {
    text += Card("UID:g" + std::to_string(i) + "\r\nKIND:group\r\nFN:G" + std::to_string(i) + "\r\nMEMBER:urn:uuid:g" +
                 std::to_string((i + 1) % depth) + "\r\nMEMBER:urn:uuid:g0\r\n" + "MEMBER:mailto:m" +
                 std::to_string(i % 7) + "@example.org\r\n");
  }
  text += Card("UID:lost\r\nKIND:group\r\nFN:Lost\r\nMEMBER:urn:uuid:nobody\r\nMEMBER:mailto:x@example.org\r\n");
  std::ostringstream warnings;
  ContactBook book = ContactBook::Parse(text, "chain.vcf", warnings);
  ASSERT_EQ(book.entries().size(), static_cast<size_t>(depth + 1));
  // size_t{0} passes an index instead of an identifier. The walk has to get past the first few
  // groups to collect all 7 distinct addresses, and repeats are dropped.
  EXPECT_EQ(book.expandToAddresses(size_t{0}).size(), 7u);
  EXPECT_EQ(book.entries()[depth].members.size(), 1u);
  EXPECT_NE(warnings.str().find("chain.vcf:" + std::to_string(depth * 9 + 1) +
                                ": group member urn:uuid:nobody is not in the address book"),
            std::string::npos)
      << warnings.str();
}

TEST(ContactBookFiles, ReadsAFolderOfCardsInNameOrderAndLinksAcrossFiles) {
  postern::testing::TempFolder folder("contacts");
  const auto write = [&](const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // Load reads it.
    std::ofstream(folder.file(name), std::ios::binary) << text;
  };
  // Written first but expected second, since a.VCF sorts before b.vcf; its member is linked to the
  // entry from the other file.
  write("b.vcf", Card("UID:team\r\nKIND:group\r\nFN:Team\r\nMEMBER:urn:uuid:anna\r\n"));
  write("a.VCF", Card("UID:anna\r\nFN:Anna\r\nEMAIL:anna@example.org\r\n"));
  write("c.txt", Card("FN:Not a card file\r\n"));
  write(".hidden.vcf", Card("FN:Hidden\r\n"));
  write("d.vcf", "BEGIN:VCARD\r\nFN:Broken\r\n");
  std::ostringstream warnings;
  ContactBook book = ContactBook::Load(folder.path(), warnings);
  // The extension is matched without regard to case, c.txt and the dot file are skipped, and the
  // unfinished card in d.vcf does not stop the others.
  ASSERT_EQ(book.entries().size(), 2u);
  EXPECT_EQ(book.entries()[0].name, "Anna");
  EXPECT_EQ(book.entries()[1].members.at(0).entry, 0u);
  EXPECT_EQ(warnings.str(), folder.file("d.vcf") + ":1: a card passed over: the file ends before END:VCARD\n");

  std::ostringstream none;
  EXPECT_TRUE(ContactBook::Load(folder.file("missing.vcf"), none).entries().empty());
  EXPECT_TRUE(ContactBook::Load("", none).entries().empty());
  EXPECT_EQ(none.str(), "");
  EXPECT_EQ(ContactBook::Load(folder.file("a.VCF"), none).entries().size(), 1u);
}

// How each text resolves in kBook.
TEST_F(ContactBookTest, ResolvesNamesByTheMatchingRules) {
  using Outcome = NameMatch::Outcome;
  struct Case {
    const char* text;
    Outcome outcome;
    std::vector<std::string> entries;  // names of the match or the candidates
    std::string oneOff;                // "name <address>" of a one-off
  } cases[] = {
      {"anna@example.org", Outcome::Entry, {"Anna Adams"}},
      {"Someone <ANNA@example.org>", Outcome::Entry, {"Anna Adams"}},
      {"anna@work.org", Outcome::OneOff, {}, "anna@work.org <anna@work.org>"},  // not her address
      {"\"Doe, J\" <j@x.org>", Outcome::OneOff, {}, "Doe, J <j@x.org>"},
      {"  zed@example.org ", Outcome::OneOff, {}, "zed@example.org <zed@example.org>"},
      // Read as GMime reads mailboxes: encoded words, comments, escapes.
      {"=?utf-8?q?J=C3=BCrgen?= <j@x.org>", Outcome::OneOff, {}, "J\u00fcrgen <j@x.org>"},
      {"zed@example.org (Zed Z)", Outcome::OneOff, {}, "Zed Z <zed@example.org>"},
      {"\"Roe \\\"Bob\\\"\" <bob@x.org>", Outcome::OneOff, {}, "Roe \"Bob\" <bob@x.org>"},
      {"Team: a@x.org, b@y.org;", Outcome::Unresolved, {}},  // a group is no one mailbox
      {"a@x.org, b@y.org", Outcome::Unresolved, {}},
      {"ann\t@x.org", Outcome::Unresolved, {}},  // not the address as written
      {"Jane <jane>", Outcome::Unresolved, {}},
      {"anna adams", Outcome::Entry, {"Anna Adams"}},
      {"ANNIE", Outcome::Entry, {"Anna Adams"}},
      {"aa", Outcome::Entry, {"Anna Adams"}},  // exact nickname before prefixes
      {"/O=CORP/ou=Admin/cn=Recipients/cn=jane", Outcome::Entry, {"Jane Doe"}},
      {"jane@corp.example", Outcome::Entry, {"Jane Doe"}},
      {"team", Outcome::Entry, {"Team"}},
      {"Be", Outcome::Entry, {"Ben Brown"}},
      {"ben@", Outcome::Unresolved, {}},                                  // written as an address, and no address
      {"ben@example", Outcome::OneOff, {}, "ben@example <ben@example>"},  // not exactly hers
      {"Ben <ben@>", Outcome::Unresolved, {}},
      {"S", Outcome::Ambiguous, {"Sub", "Self", "Dr. John Q. Smith"}},  // a surname is a word
      {"smi", Outcome::Entry, {"Dr. John Q. Smith"}},
      {"ADAMS", Outcome::Entry, {"Anna Adams"}},
      {"q", Outcome::Entry, {"Dr. John Q. Smith"}},
      {"john q", Outcome::Entry, {"Dr. John Q. Smith"}},  // from a word on, blanks and all
      {"jo", Outcome::Entry, {"Dr. John Q. Smith"}},      // name word and local part alike
      {"corp", Outcome::Unresolved, {}},                  // the domain is no word of the address
      {"anna.", Outcome::Unresolved, {}},
      {"Doe", Outcome::Entry, {"Jane Doe"}},
      {"a", Outcome::Entry, {"Anna Adams"}},
      {"J", Outcome::Ambiguous, {"Jane Doe", "Dr. John Q. Smith"}},  // by name and by address
      {"Nobody", Outcome::Unresolved, {}},
      {"   ", Outcome::Unresolved, {}},
      {"Dr. John", Outcome::Entry, {"Dr. John Q. Smith"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NameMatch match = book_.resolve(c.text);
    EXPECT_EQ(match.outcome, c.outcome);
    std::vector<std::string> names;
    for (size_t index : match.entries) names.push_back(book_.entries()[index].name);
    EXPECT_EQ(names, c.entries);
    if (c.outcome == Outcome::OneOff) {
      EXPECT_EQ(match.oneOffName + " <" + match.oneOffAddress + ">", c.oneOff);
    }
  }
}

// Plain ASCII addresses are taken as written without the MIME parser; what
// the parser would change (a punycode domain it decodes) still goes through it.
TEST(ContactBookAddresses, PlainAddressesAreReadAsTheParserReadsThem) {
  using Outcome = NameMatch::Outcome;
  const ContactBook empty;
  postern::testing::TempFolder folder("contacts-plain");
  const std::string path = folder.path() + "/book.vcf";
  std::ofstream(path, std::ios::binary) << Card("UID:p\r\nFN:Pat\r\nEMAIL:P.Q+r_s-t@Sub-1.example.org\r\n");
  std::ostringstream warnings;
  const ContactBook book = ContactBook::Load(path, warnings);
  for (const ContactBook* searched : {&empty, &book}) {
    SCOPED_TRACE(searched == &empty ? "empty book" : "one contact");
    const NameMatch plain = searched->resolve(" x.y+z_w-v@Mail-2.EXAMPLE.org ");
    EXPECT_EQ(plain.outcome, Outcome::OneOff);
    EXPECT_EQ(plain.oneOffAddress, "x.y+z_w-v@Mail-2.EXAMPLE.org");
    EXPECT_EQ(plain.oneOffName, "x.y+z_w-v@Mail-2.EXAMPLE.org");
    // The parser gives this domain back as "münchen.de": not the address as written.
    EXPECT_EQ(searched->resolve("a@xn--mnchen-3ya.de").outcome, Outcome::Unresolved);
    EXPECT_EQ(searched->resolve("a..b@example.org").outcome, Outcome::Unresolved);
  }
  const NameMatch known = book.resolve("p.q+R_S-T@sub-1.EXAMPLE.org");
  EXPECT_EQ(known.outcome, Outcome::Entry);
  EXPECT_EQ(known.entries, std::vector<size_t>{0});
}

// Text from a card that would carry a line break, or a second address, into a
// message header is made harmless.
TEST(ContactBookText, KeepsLineBreaksAndNonAddressesOutOfNamesAndAddresses) {
  std::ostringstream warnings;
  ContactBook book = ContactBook::Parse(
      Card("FN:Eve\\nBcc: victim@example.org\r\nNICKNAME:e\tv\r\nEMAIL:eve@example.org\r\n") +
          Card("FN:Mallory\r\nEMAIL:m@example.org\\nBcc: victim@example.org\r\n") +
          Card("FN:Trent\r\nEMAIL:t@example.org>, victim@example.org\r\n") +
          Card("UID:g\r\nKIND:group\r\nFN:G\r\nMEMBER:mailto:a@example.org%0ABcc:%20v@example.org\r\n"
               "MEMBER:mailto:X%0D%0AY%20%3Cok@example.org%3E\r\n"),
      "t.vcf", warnings);
  ASSERT_EQ(book.entries().size(), 4u);
  EXPECT_EQ(book.entries()[0].name, "Eve Bcc: victim@example.org");
  EXPECT_EQ(book.entries()[0].nicknames, std::vector<std::string>{"e v"});
  // The address is dropped whole, not cut at the line break, while the card stays as an entry.
  EXPECT_EQ(book.entries()[1].address, "");
  EXPECT_FALSE(book.entries()[1].isAddressable());
  EXPECT_EQ(book.entries()[2].address, "");
  // The name matches exactly, but an entry without an address is no result.
  EXPECT_EQ(book.resolve("Mallory").outcome, NameMatch::Outcome::Unresolved);
  // The first member decodes to a line break after the address and is left out. The second has the
  // break in its name, where CR and LF each become a space, hence the two in the expected name.
  ASSERT_EQ(book.entries()[3].members.size(), 1u);
  EXPECT_EQ(book.entries()[3].members[0].name, "X  Y");
  EXPECT_EQ(book.entries()[3].members[0].address, "ok@example.org");
  EXPECT_NE(warnings.str().find("t.vcf:7: EMAIL m@example.org Bcc: victim@example.org is not a mail address"),
            std::string::npos)
      << warnings.str();
}

// Words, nicknames and local parts are found in any case and without their
// accents, and the local part of an address counts as a word.
TEST(ContactBookMatching, FindsWordsNicknamesAndLocalPartsAsPeopleTypeThem) {
  std::ostringstream warnings;
  ContactBook book = ContactBook::Parse(
      Card("FN:Bob Müller\r\nEMAIL:bob@example.org\r\n") +
          Card("FN:Zoë Straße-Öztürk\r\nNICKNAME:Zizi,La Reine\r\nEMAIL:z.oeztuerk@example.org\r\n") +
          Card("FN:Ånström\r\nEMAIL:sven.anstrom@example.org\r\n") +
          Card("UID:g\r\nKIND:group\r\nFN:Müller family\r\nMEMBER:urn:uuid:none\r\n") + Card("FN:Nobody Reachable\r\n"),
      "w.vcf", warnings);
  struct Case {
    const char* text;
    std::vector<size_t> entries;
  } cases[] = {
      {"Müller", {0, 3}},  {"muller", {0, 3}}, {"MÜLL", {0, 3}},
      {"Bob M", {0}},      {"müller f", {3}},  {"strasse", {1}},  // ß folds to ss
      {"STRASSE-OZ", {1}},                                        // the hyphen as written
      {"ozturk", {1}},                                            // a word after a hyphen
      {"reine", {1}},                                             // a word of a nickname
      {"zizi", {1}},                                              // a nickname whole (exact)
      {"z.oez", {1}},                                             // the local part
      {"anstr", {2}},                       // Å without its ring, and the local part's "sven.anstrom" is another key
      {"sven", {2}},       {"nobody", {}},  // no address: mail cannot go there
      {"example", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(book.resolve(c.text).entries, c.entries);
  }
}

TEST(ContactBookMatching, FoldsCaseBeyondAscii) {
  std::ostringstream warnings;
  ContactBook book = ContactBook::Parse(
      Card("FN:Élodie Ørsted\r\nEMAIL:e@example.org\r\n") + Card("FN:ΣΟΦΙΑ\r\nEMAIL:s@example.org\r\n"), "u.vcf",
      warnings);
  // É and Ø must both fold for the full name to match; the next check needs the same folding for a
  // prefix.
  EXPECT_EQ(book.resolve("élodie ørsted").outcome, NameMatch::Outcome::Entry);
  EXPECT_EQ(book.resolve("σοφ").entries, std::vector<size_t>{1});
}

}  // namespace
}  // namespace postern::provider
