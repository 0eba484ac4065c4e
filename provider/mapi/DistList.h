// The address book's containers: a group opened through OpenEntry (IDistList)
// and the address book's one container of every entry (IABContainer). Each has
// its entry's properties and a contents table of rows fixed when it is opened:
// a group's members in the order of the file, nested groups as rows of their
// own (so a cycle is only a row, never a loop).
#pragma once

#include <vector>

#include "provider/mapi/PropObject.h"
#include "provider/mapi/RowTable.h"

namespace postern::provider {

template <class Interface>
class EntryContainer : public PropObject<Interface> {
 public:
  EntryContainer(PropertyRow values, std::vector<PropertyRow> contents)
      : PropObject<Interface>(std::move(values)), contents_(std::move(contents)) {}

  HRESULT GetContentsTable(ULONG, LPMAPITABLE* table) override {
    if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
    *table = new RowTable(contents_);
    return S_OK;
  }

 protected:
  // Nothing of an address book entry may be changed.
  SCODE refuses(ULONG) const override { return MAPI_E_NO_ACCESS; }

 private:
  std::vector<PropertyRow> contents_;
};

using DistList = EntryContainer<IDistList>;
using AddressBookContainer = EntryContainer<IABContainer>;

}  // namespace postern::provider
