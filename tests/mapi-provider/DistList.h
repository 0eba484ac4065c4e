// What the address book's OpenEntry opens: distribution lists and containers,
// whose contents tables ("members") hold the entry's members, and mail users.
// All carry the entry's values as their properties.
#pragma once

#include "PropObject.h"

namespace testmapi {

// The contents table of a list or container; its result can be scripted as
// "<Interface>::GetContentsTable".
HRESULT openMembersTable(const Json& entry, const Json& members, LPMAPITABLE* table);

template <class Interface>
class MemberContainer : public PropObject<Interface> {
 public:
  MemberContainer(std::string kind, Row values, Json members)
      : PropObject<Interface>(std::move(kind), std::move(values)), members_(std::move(members)) {}

  HRESULT GetContentsTable(ULONG flags, LPMAPITABLE* table) override {
    Json entry = this->record("GetContentsTable");
    entry["flags"] = flags;
    return openMembersTable(entry, members_, table);
  }

 private:
  Json members_;
};

// Opens an "addressBook" entry as its object type: an IDistList, an IABContainer
// or an IMailUser. The caller owns the one reference.
LPUNKNOWN openAddressBookEntry(const Json& entry, ULONG objectType, long* id);

}  // namespace testmapi
