#include "provider/mapi/AddressBook.h"

namespace postern::provider {

// No address book yet: the contacts are not read.
HRESULT CreateAddressBook(const AddressBookSettings&, ULONG, IAddrBook** out) {
  if (out != nullptr) *out = nullptr;
  return MAPI_E_NO_SUPPORT;
}

HRESULT CreateAddressBook(const Profile&, ULONG, IAddrBook** out) {
  if (out != nullptr) *out = nullptr;
  return MAPI_E_NO_SUPPORT;
}

}  // namespace postern::provider
