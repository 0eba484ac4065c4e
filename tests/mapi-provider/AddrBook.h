// The address book that OpenAddressBook hands out, over the script's
// "addressBook" entries. ResolveName replaces each entry it resolves with the
// values of the one matching address book entry (keeping the recipient type);
// names that match none or several need the resolve dialog, which the script's
// "resolveDialog" answers. Address is the address book dialog, answered by
// "addressDialog". OpenEntry opens entries by PR_ENTRYID as distribution lists,
// containers or mail users. See README.md.
#pragma once

#include "PropObject.h"

namespace testmapi {

class AddrBook : public PropObject<IAddrBook> {
 public:
  AddrBook();

  HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objectType,
                    LPUNKNOWN* object) override;
  HRESULT ResolveName(ULONG_PTR uiParam, ULONG flags, LPSTR newEntryTitle, LPADRLIST list) override;
  HRESULT Address(ULONG_PTR* uiParam, LPADRPARM parameters, LPADRLIST* list) override;
};

}  // namespace testmapi
