// A contact or one-off recipient opened through IAddrBook::OpenEntry: its
// entry's properties, read-only like every address book entry.
#pragma once

#include "provider/mapi/PropObject.h"

namespace postern::provider {

class AddressBookMailUser : public PropObject<IMailUser> {
 public:
  explicit AddressBookMailUser(PropertyRow values) : PropObject<IMailUser>(std::move(values)) {}

 protected:
  SCODE refuses(ULONG) const override { return MAPI_E_NO_ACCESS; }
};

}  // namespace postern::provider
