// The session's address book over the profile's contacts.
#pragma once

#include "mapi/Interfaces.h"

namespace postern::provider {

struct Profile;

// A new IAddrBook for the profile; `flags` are OpenAddressBook's (AB_NO_DIALOG).
HRESULT CreateAddressBook(const Profile& profile, ULONG flags, IAddrBook** out);

}  // namespace postern::provider
