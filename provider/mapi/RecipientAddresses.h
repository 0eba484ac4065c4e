// Internet addresses of a message's recipients that the recipient table does
// not spell out: an Exchange entry's SMTP address and a distribution list's
// members, both from the profile's contacts, read the first time they are
// needed (shared with the address book while unchanged: SharedContacts.h).
// (The address book reports the contacts' faults; this reading keeps quiet.)
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "provider/contacts/ContactBook.h"

namespace postern::provider {

class RecipientAddresses {
 public:
  explicit RecipientAddresses(std::string contactsPath) : contactsPath_(std::move(contactsPath)) {}

  // The EMAIL of the contact whose X-LEGACYDN is `legacyDn` (without regard to case).
  std::optional<std::string> exchangeAddress(std::string_view legacyDn);
  // The addresses a list's entry identifier stands for, through nested lists,
  // each list once; empty for an identifier the contacts do not know.
  // Those already in `seen` are left out, and `seen` gets the others (ContactBook::expandToAddresses).
  std::vector<ExpandedAddress> listMembers(std::span<const uint8_t> entryId, std::unordered_set<std::string>& seen);
  // The contacts these come from, read now if they were not yet.
  std::shared_ptr<const ContactBook> contacts();

 private:
  const ContactBook& book() { return *contacts(); }

  std::string contactsPath_;
  std::shared_ptr<const ContactBook> book_;
};

// Whether two ASCII texts are equal without regard to case.
bool SameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace postern::provider
