/*
 * Implements the scripted MAPI session, from which callers get tables, stores, an address book and
 * message forms. Its methods share one pattern: start a log record, clear the output pointer if
 * there is one, ask the script for a result with a default derived from the arguments, create the
 * object on success, then log the record with the result. The prepared-form map links PrepareForm
 * to ShowForm, and two atomic counters track sessions across threads.
 */
#include "Session.h"

#include "AddrBook.h"
#include "MsgStore.h"
#include "Script.h"
#include "Table.h"
#include "mapi/Tags.h"

namespace testmapi {
namespace {
// Atomic because sessions may be created and destroyed on different threads while others poll the
// counts.
std::atomic<long> sessionCount{0};
std::atomic<long> sessionPeak{0};
}  // namespace

long liveSessions() { return sessionCount.load(); }
long peakSessions() { return sessionPeak.load(); }

Session::Session() : Counted<IMAPISession>("IMAPISession") {
  long now = ++sessionCount;
  long peak = sessionPeak.load();
  // Raises the peak without a lock. A failed exchange reloads peak, so the loop ends either when
  // this thread stores its count or when another has stored one at least as high: with now 3 and
  // peak 2, losing to a thread that stored 4 stops it.
  while (now > peak && !sessionPeak.compare_exchange_weak(peak, now)) {
  }
}
// Gives back the references that PrepareForm took for tokens no ShowForm redeemed.
Session::~Session() {
  for (auto& prepared : preparedForms_) prepared.second->Release();
  --sessionCount;
}

HRESULT Session::GetMsgStoresTable(ULONG flags, LPMAPITABLE* table) {
  Json entry = record("GetMsgStoresTable");
  entry["flags"] = flags;
  // The argument check supplies just the fallback; an entry in the script takes precedence over
  // it.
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

HRESULT Session::OpenMsgStore(ULONG_PTR uiParam, ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                              LPMDB* store) {
  Json entry = record("OpenMsgStore");
  entry["uiParam"] = uiParam;
  std::string hex = entryIdHex(entryIdSize, entryId);
  entry["entryId"] = hex;
  entry["iid"] = iid != nullptr;
  entry["flags"] = flags;
  if (store) *store = nullptr;
  Json row;
  // Held in a named copy because the loop refers to its elements and findValue returns a pointer
  // into them.
  Json rows = scriptValue("storesTable");
  for (const Json& candidate : rows.is_array() ? rows : Json::array()) {
    const Json* id = findValue(candidate, PR_ENTRYID);
    // An empty id matches nothing, even a row whose id is empty text. The scan does not stop at a
    // match, so among rows with the same id the last one is opened.
    if (id != nullptr && !hex.empty() && *id == hex) row = candidate;
  }
  HRESULT result = scriptedResult("IMAPISession::OpenMsgStore", store == nullptr ? MAPI_E_INVALID_PARAMETER
                                                                : row.is_null()  ? MAPI_E_NOT_FOUND
                                                                                 : S_OK);
  // A scripted success cannot conjure up a store: without a matching row there is nothing to build
  // it from.
  if (result >= 0 && row.is_null()) result = MAPI_E_NOT_FOUND;
  if (result >= 0) {
    auto* created = new MsgStore(row);
    entry["store"] = created->id();
    *store = created;
  }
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
  HRESULT result = scriptedResult("IMAPISession::OpenAddressBook", addressBook ? S_OK : MAPI_E_INVALID_PARAMETER);
  if (result >= 0) {
    auto* created = new AddrBook();
    entry["addressBook"] = created->id();
    *addressBook = created;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

// Logs and answers without releasing anything; prepared messages stay held until the session
// object is destroyed.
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

HRESULT Session::ShowForm(ULONG_PTR uiParam, LPMDB store, LPMAPIFOLDER folder, LPCIID iid, ULONG messageToken,
                          LPMESSAGE messageSent, ULONG flags, ULONG messageStatus, ULONG messageFlags, ULONG access,
                          LPSTR messageClass) {
  Json entry = record("ShowForm");
  entry["uiParam"] = uiParam;
  // The casts recognise this provider's own objects, whose ids link the log entries; a null or
  // foreign pointer is logged as null.
  auto* ourStore = dynamic_cast<Counted<IMsgStore>*>(store);
  auto* ourFolder = dynamic_cast<Counted<IMAPIFolder>*>(folder);
  entry["store"] = ourStore ? Json(ourStore->id()) : Json();
  entry["folder"] = ourFolder ? Json(ourFolder->id()) : Json();
  entry["iid"] = iid != nullptr;
  entry["token"] = messageToken;
  entry["messageSent"] = messageSent != nullptr;
  entry["flags"] = flags;
  entry["messageStatus"] = messageStatus;
  entry["messageFlags"] = messageFlags;
  entry["access"] = access;
  entry["messageClass"] = messageClass ? Json(messageClass) : Json();
  // The form takes the prepared message over, whatever it answers.
  auto prepared = preparedForms_.find(messageToken);
  HRESULT result =
      scriptedResult("IMAPISession::ShowForm", prepared != preparedForms_.end() ? S_OK : MAPI_E_INVALID_PARAMETER);
  if (prepared != preparedForms_.end()) {
    // The id is read before the Release below, which may drop the last reference and destroy the
    // message.
    auto* message = dynamic_cast<Counted<IMessage>*>(prepared->second);
    entry["message"] = message ? Json(message->id()) : Json();
    prepared->second->Release();
    // Erasing the entry makes a token good for one ShowForm; a second use gets the
    // invalid-parameter fallback, and the destructor does not release the message again.
    preparedForms_.erase(prepared);
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT Session::PrepareForm(LPCIID iid, LPMESSAGE message, ULONG* messageToken) {
  Json entry = record("PrepareForm");
  entry["iid"] = iid != nullptr;
  auto* ourMessage = dynamic_cast<Counted<IMessage>*>(message);
  entry["message"] = ourMessage ? Json(ourMessage->id()) : Json();
  // Tokens are pre-incremented from 0, so the first is 1 and a 0 left here means that none was
  // issued.
  if (messageToken) *messageToken = 0;
  HRESULT result =
      scriptedResult("IMAPISession::PrepareForm", message && messageToken ? S_OK : MAPI_E_INVALID_PARAMETER);
  if (result >= 0) {
    // The session's own reference, until ShowForm takes the token.
    message->AddRef();
    *messageToken = ++lastToken_;
    preparedForms_[*messageToken] = message;
    entry["token"] = *messageToken;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

}  // namespace testmapi
