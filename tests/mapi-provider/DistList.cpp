/*
 * Turns address book entries into the objects that callers open, and member rows into tables. The
 * object type alone picks the interface, and the new object's id is passed back for the log.
 */
#include "DistList.h"

#include "AddressBookEntries.h"
#include "Table.h"
#include "mapi/Flags.h"

namespace testmapi {

HRESULT openMembersTable(const Json& entry, const Json& members, LPMAPITABLE* table) {
  // A copy, because the caller's record is const and the result and table id are added here.
  Json record = entry;
  if (table) *table = nullptr;
  HRESULT result = scriptedResultOf(record, table ? S_OK : MAPI_E_INVALID_PARAMETER);
  if (result >= 0) {
    auto* created = new Table("members", members);
    record["table"] = created->id();
    *table = created;
  }
  record["result"] = result;
  logCall(record);
  return result;
}

// The id is read through the concrete type, since the returned LPUNKNOWN does not offer it. `id`
// must not be null.
LPUNKNOWN openAddressBookEntry(const Json& entry, ULONG objectType, long* id) {
  if (objectType == MAPI_DISTLIST) {
    auto* opened = new MemberContainer<IDistList>("IDistList", entryValues(entry), memberRows(entry));
    *id = opened->id();
    return opened;
  }
  if (objectType == MAPI_ABCONT) {
    auto* opened = new MemberContainer<IABContainer>("IABContainer", entryValues(entry), memberRows(entry));
    *id = opened->id();
    return opened;
  }
  // Every other type ends up here, so an unfamiliar "objectType" in the script still opens as a
  // mail user.
  auto* opened = new PropObject<IMailUser>("IMailUser", entryValues(entry));
  *id = opened->id();
  return opened;
}

}  // namespace testmapi
