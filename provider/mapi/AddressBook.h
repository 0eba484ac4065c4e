// The session's address book: an IAddrBook over the contacts of the profile
// (ContactBook.h), with ResolveName, the address book dialog (Address) and
// OpenEntry of contacts and groups. Dialogs run the profile's dialog helper
// (DialogHelper.h); an address book opened with AB_NO_DIALOG runs none.
#pragma once

#include <string>
#include <vector>

#include "mapi/Interfaces.h"

namespace postern::provider {

struct Profile;

struct AddressBookSettings {
  std::string contactsPath;         // a .vcf file or a folder of them; empty: no contacts
  std::vector<std::string> dialog;  // the dialog helper's argv; empty: no helper
};

// A new address book in *out (one reference, the caller's), its contacts read
// now; `flags` are OpenAddressBook's (AB_NO_DIALOG). Unreadable cards are passed
// over with a warning on standard error, so only a bad argument fails.
HRESULT CreateAddressBook(const AddressBookSettings& settings, ULONG flags, IAddrBook** out);
// The same over the profile's `contacts` and `dialog`.
HRESULT CreateAddressBook(const Profile& profile, ULONG flags, IAddrBook** out);

}  // namespace postern::provider
