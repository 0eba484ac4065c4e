/*
 * Answers a request for the profile table with the scripted result and, on success, a new Table
 * over the script's rows, whose id is logged with the call.
 */
#include "ProfAdmin.h"

#include "Script.h"
#include "Table.h"

namespace testmapi {

HRESULT ProfAdmin::GetProfileTable(ULONG flags, LPMAPITABLE* table) {
  Json entry = record("GetProfileTable");
  entry["flags"] = flags;
  HRESULT result = scriptedResult("IProfAdmin::GetProfileTable", table ? S_OK : MAPI_E_INVALID_PARAMETER);
  if (table) *table = nullptr;
  if (result >= 0) {
    auto* created = new Table("profiles", scriptValue("profileTable"));
    entry["table"] = created->id();
    *table = created;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

}  // namespace testmapi
