/*
 * Looks up recipients in a contact book that is loaded on the first question and kept, so later
 * changes to the contacts are not seen by the same object.
 */
#include "provider/mapi/RecipientAddresses.h"

#include <sstream>

namespace postern::provider {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  // Equal lengths keep b[i] in range below. Only A to Z are folded; other bytes must match
  // exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const ContactBook& RecipientAddresses::book() {
  if (!book_) {
    std::ostringstream warnings;
    book_ = contactsPath_.empty() ? ContactBook() : ContactBook::Load(contactsPath_, warnings);
  }
  return *book_;
}

std::optional<std::string> RecipientAddresses::exchangeAddress(std::string_view legacyDn) {
  // An empty name would match an Exchange entry whose legacyDn is empty as well.
  if (legacyDn.empty()) return std::nullopt;
  for (const ContactEntry& entry : book().entries()) {
    if (entry.isExchange() && SameIgnoringCase(entry.legacyDn, legacyDn) && !entry.address.empty()) {
      return entry.address;
    }
  }
  return std::nullopt;
}

std::vector<ExpandedAddress> RecipientAddresses::listMembers(std::span<const uint8_t> entryId) {
  return book().expandToAddresses(entryId);
}

}  // namespace postern::provider
