#include "Session.h"

#include "Script.h"
#include "Table.h"

namespace testmapi {
namespace {
std::atomic<long> sessionCount{0};
std::atomic<long> sessionPeak{0};
}  // namespace

long liveSessions() { return sessionCount.load(); }
long peakSessions() { return sessionPeak.load(); }

Session::Session() : Counted<IMAPISession>("IMAPISession") {
  long now = ++sessionCount;
  long peak = sessionPeak.load();
  while (now > peak && !sessionPeak.compare_exchange_weak(peak, now)) {
  }
}
Session::~Session() { --sessionCount; }

HRESULT Session::GetMsgStoresTable(ULONG flags, LPMAPITABLE* table) {
  Json entry = record("GetMsgStoresTable");
  entry["flags"] = flags;
  HRESULT result = scriptedResult("IMAPISession::GetMsgStoresTable", table ? S_OK : MAPI_E_INVALID_PARAMETER);
  if (table) *table = nullptr;
  if (result >= 0) {
    auto* created = new Table("stores", scriptValue("storesTable"));
    entry["table"] = created->id();
    *table = created;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT Session::OpenMsgStore(ULONG_PTR uiParam, ULONG entryIdSize, LPENTRYID, LPCIID iid, ULONG flags,
                              LPMDB* store) {
  Json entry = record("OpenMsgStore");
  entry["uiParam"] = uiParam;
  entry["entryIdSize"] = entryIdSize;
  entry["iid"] = iid != nullptr;
  entry["flags"] = flags;
  if (store) *store = nullptr;
  HRESULT result = scriptedResult("IMAPISession::OpenMsgStore", MAPI_E_NO_SUPPORT);
  if (result >= 0) result = MAPI_E_NO_SUPPORT;  // no object modelled yet
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT Session::OpenAddressBook(ULONG_PTR uiParam, LPCIID iid, ULONG flags, LPADRBOOK* addressBook) {
  Json entry = record("OpenAddressBook");
  entry["uiParam"] = uiParam;
  entry["iid"] = iid != nullptr;
  entry["flags"] = flags;
  if (addressBook) *addressBook = nullptr;
  HRESULT result = scriptedResult("IMAPISession::OpenAddressBook", MAPI_E_NO_SUPPORT);
  if (result >= 0) result = MAPI_E_NO_SUPPORT;  // no object modelled yet
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT Session::Logoff(ULONG_PTR uiParam, ULONG flags, ULONG reserved) {
  Json entry = record("Logoff");
  entry["uiParam"] = uiParam;
  entry["flags"] = flags;
  entry["reserved"] = reserved;
  HRESULT result = scriptedResult("IMAPISession::Logoff", S_OK);
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT Session::ShowForm(ULONG_PTR uiParam, LPMDB, LPMAPIFOLDER, LPCIID iid, ULONG messageToken, LPMESSAGE,
                          ULONG flags, ULONG messageStatus, ULONG messageFlags, ULONG access, LPSTR messageClass) {
  Json entry = record("ShowForm");
  entry["uiParam"] = uiParam;
  entry["iid"] = iid != nullptr;
  entry["token"] = messageToken;
  entry["flags"] = flags;
  entry["messageStatus"] = messageStatus;
  entry["messageFlags"] = messageFlags;
  entry["access"] = access;
  entry["messageClass"] = messageClass ? Json(messageClass) : Json();
  HRESULT result = scriptedResult("IMAPISession::ShowForm", MAPI_E_NO_SUPPORT);
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT Session::PrepareForm(LPCIID iid, LPMESSAGE, ULONG* messageToken) {
  Json entry = record("PrepareForm");
  entry["iid"] = iid != nullptr;
  if (messageToken) *messageToken = 0;
  HRESULT result = scriptedResult("IMAPISession::PrepareForm", MAPI_E_NO_SUPPORT);
  entry["result"] = result;
  logCall(entry);
  return result;
}

}  // namespace testmapi
