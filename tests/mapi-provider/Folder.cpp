/*
 * Both methods log the folder name and clear the output pointer before asking the script for a
 * result. Only CreateMessage can hand out an object.
 */
#include "Folder.h"

#include "Message.h"

namespace testmapi {

Folder::Folder(std::string name) : PropObject<IMAPIFolder>("IMAPIFolder", Json::array()), name_(std::move(name)) {}

HRESULT Folder::GetContentsTable(ULONG flags, LPMAPITABLE* table) {
  Json entry = record("GetContentsTable");
  entry["folder"] = name_;
  entry["flags"] = flags;
  if (table) *table = nullptr;
  HRESULT result = scriptedResultOf(entry, MAPI_E_NO_SUPPORT);
  // A scripted failure passes through, but a scripted success must become an error because there
  // is no table to return.
  if (result >= 0) result = MAPI_E_NO_SUPPORT;  // not modelled
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT Folder::CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE* message) {
  Json entry = record("CreateMessage");
  entry["folder"] = name_;
  entry["iid"] = iid != nullptr;
  entry["flags"] = flags;
  if (message) *message = nullptr;
  HRESULT result = scriptedResultOf(entry, message ? S_OK : MAPI_E_INVALID_PARAMETER);
  if (result >= 0) {
    // Created only on success, so a scripted failure leaves the caller's pointer null.
    auto* created = new Message();
    entry["message"] = created->id();
    *message = created;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

}  // namespace testmapi
