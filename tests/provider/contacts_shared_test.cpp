// The contacts shared by the address book and the messages written from it:
// one book while someone holds it and its files' texts stay as they were, a
// new one as soon as a text differs (even by a byte, at the same size) or a
// folder's files change; the load's warnings come with every handing out.
#include "provider/contacts/SharedContacts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/TempFolder.h"

namespace postern::provider {
namespace {

using postern::testing::TempFolder;

std::string Card(const std::string& lines) { return "BEGIN:VCARD\r\nVERSION:4.0\r\n" + lines + "END:VCARD\r\n"; }

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(SharedContacts, OneBookWhileHeldAndUnchangedAndANewOneForAnyChange) {
  TempFolder folder("shared-contacts");
  const std::string file = folder.file("contacts.vcf");
  // The second card is broken: its warning comes with each handing out.
  Write(file, Card("FN:Anna\r\nEMAIL:anna@example.org\r\n") + "BEGIN:VCARD\r\nFN:Broken\r\n");
  std::ostringstream first;
  std::shared_ptr<const ContactBook> held = SharedContacts(file, first);
  ASSERT_EQ(held->entries().size(), 1u);
  EXPECT_FALSE(first.str().empty());
  std::ostringstream again;
  EXPECT_EQ(SharedContacts(file, again), held);
  EXPECT_EQ(again.str(), first.str());

  // The same size, one byte other.
  Write(file, Card("FN:Anne\r\nEMAIL:anna@example.org\r\n") + "BEGIN:VCARD\r\nFN:Broken\r\n");
  std::ostringstream ignored;
  std::shared_ptr<const ContactBook> changed = SharedContacts(file, ignored);
  EXPECT_NE(changed, held);
  EXPECT_EQ(changed->entries()[0].name, "Anne");
  EXPECT_EQ(held->entries()[0].name, "Anna") << "a book handed out stays as it was";

  // A folder: a file added, then one removed.
  const std::string cards = folder.file("cards");
  std::filesystem::create_directory(cards);
  Write(cards + "/a.vcf", Card("FN:Anna\r\nEMAIL:anna@example.org\r\n"));
  held = SharedContacts(cards, ignored);
  EXPECT_EQ(SharedContacts(cards, ignored), held);
  Write(cards + "/b.vcf", Card("FN:Ben\r\nEMAIL:ben@example.org\r\n"));
  std::shared_ptr<const ContactBook> two = SharedContacts(cards, ignored);
  EXPECT_EQ(two->entries().size(), 2u);
  std::filesystem::remove(cards + "/a.vcf");
  EXPECT_EQ(SharedContacts(cards, ignored)->entries().size(), 1u);
}

}  // namespace
}  // namespace postern::provider
