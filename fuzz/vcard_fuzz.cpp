// Any text as a contacts file: the cards read never crash or hang the reader,
// every entry's identifier finds an entry of the same identifier, groups
// expand (cycles included) to addresses that each come once, and a name or
// text resolves without fault. Entry identifiers survive their hex text.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "provider/contacts/ContactBook.h"
#include "provider/contacts/EntryIdentifier.h"
#include "provider/contacts/VCardReader.h"

namespace {

using namespace postern::provider;

void check(bool condition) {
  if (!condition) std::abort();
}

// Identifiers of one key, one of a contact and one of a group.
bool SameButKind(const EntryId& a, const EntryId& b) {
  if (a.size() != b.size()) return false;
  size_t differences = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k] == b[k]) continue;
    if (!((a[k] == 'C' && b[k] == 'G') || (a[k] == 'G' && b[k] == 'C'))) return false;
    ++differences;
  }
  return differences == 1;
}

void CheckResolve(const ContactBook& book, std::string_view text) {
  const NameMatch match = book.resolve(text);
  for (size_t index : match.entries) check(book.entry(index) != nullptr);
  if (match.outcome == NameMatch::Outcome::Entry) check(match.entries.size() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::ostringstream warnings;
  const std::vector<VCard> cards = ReadVCards(text, "fuzz.vcf", warnings);
  for (const VCard& card : cards) {
    for (const VCardProperty& property : card.properties) {
      UnescapeText(property.value);
      SplitText(property.value, ';');
    }
  }
  const ContactBook book = ContactBook::Parse(text, "fuzz.vcf", warnings);
  const size_t count = book.entries().size() < 64 ? book.entries().size() : 64;
  for (size_t i = 0; i < count; ++i) {
    const EntryId id = book.entryIdOf(i);
    // Of cards with one UID the first is found; the others' identifiers name it,
    // or nothing when it is of the other kind (a group, not a contact).
    const std::optional<size_t> found = book.find(id);
    if (found) {
      check(book.entryIdOf(*found) == id && *found <= i);
    } else {
      bool firstOfOtherKind = false;
      for (size_t j = 0; j < i; ++j) firstOfOtherKind = firstOfOtherKind || SameButKind(book.entryIdOf(j), id);
      check(firstOfOtherKind);
    }
    const std::optional<std::vector<uint8_t>> hex = FromHexText(HexText(id));
    check(hex && *hex == id);
    std::set<std::string> seen;
    for (const ExpandedAddress& address : book.expandToAddresses(i)) check(seen.insert(address.address).second);
    CheckResolve(book, book.entries()[i].name);
  }
  CheckResolve(book, text.substr(0, text.find('\n')));
  return 0;
}
