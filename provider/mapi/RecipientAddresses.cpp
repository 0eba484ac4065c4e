/*
 * Looks addresses up in one contact book, which contacts() fetches on first use and the object
 * then keeps, so later lookups see the same book.
 */
#include "provider/mapi/RecipientAddresses.h"

#include <sstream>

#include "provider/contacts/SharedContacts.h"

namespace postern::provider {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds A to Z only, whatever the locale; other bytes must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::shared_ptr<const ContactBook> RecipientAddresses::contacts() {
  if (!book_) {
    std::ostringstream warnings;
    book_ = SharedContacts(contactsPath_, warnings);
  }
  return book_;
}

std::optional<std::string> RecipientAddresses::exchangeAddress(std::string_view legacyDn) {
  // An empty name would otherwise equal an entry's empty legacyDn.
  if (legacyDn.empty()) return std::nullopt;
  for (const ContactEntry& entry : book().entries()) {
    // A match without an address is passed over, so a later entry can still answer.
    if (entry.isExchange() && SameIgnoringCase(entry.legacyDn, legacyDn) && !entry.address.empty()) {
      return entry.address;
    }
  }
  return std::nullopt;
}

std::vector<ExpandedAddress> RecipientAddresses::listMembers(std::span<const uint8_t> entryId,
                                                             std::unordered_set<std::string>& seen) {
  return book().expandToAddresses(entryId, seen);
}

}  // namespace postern::provider
