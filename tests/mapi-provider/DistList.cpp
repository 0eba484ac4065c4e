#include "DistList.h"

#include "AddressBookEntries.h"
#include "Table.h"

namespace testmapi {
namespace {

// The contents table of a list or container; its result can be scripted as
// "<Interface>::GetContentsTable".
template <class Object>
HRESULT openContents(const Object& owner, const Json& members, ULONG flags, LPMAPITABLE* table) {
  Json entry = owner.record("GetContentsTable");
  entry["flags"] = flags;
  if (table) *table = nullptr;
  HRESULT result = scriptedResultOf(entry, table ? S_OK : MAPI_E_INVALID_PARAMETER);
  if (result >= 0) {
    auto* created = new Table("members", members);
    entry["table"] = created->id();
    *table = created;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

}  // namespace

DistList::DistList(const Json& entry)
    : PropObject<IDistList>("IDistList", entryValues(entry)), members_(memberRows(entry)) {}

HRESULT DistList::GetContentsTable(ULONG flags, LPMAPITABLE* table) {
  return openContents(*this, members_, flags, table);
}

ABContainer::ABContainer(const Json& entry)
    : PropObject<IABContainer>("IABContainer", entryValues(entry)), members_(memberRows(entry)) {}

HRESULT ABContainer::GetContentsTable(ULONG flags, LPMAPITABLE* table) {
  return openContents(*this, members_, flags, table);
}

MailUser::MailUser(const Json& entry) : PropObject<IMailUser>("IMailUser", entryValues(entry)) {}

}  // namespace testmapi
