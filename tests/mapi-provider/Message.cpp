/*
 * Simulates a message whose calls are logged and whose results the script can override. Each
 * method fills a log entry, clears the caller's out parameters where it has them, asks
 * scriptedResultOf for the result, acts only when that is not negative, and logs last. Rows kept
 * by ModifyRecipients are what GetRecipientTable later hands to a new Table.
 */
#include "Message.h"

#include "Attach.h"
#include "Table.h"
#include "mapi/Flags.h"

namespace testmapi {

Message::Message() : PropObject<IMessage>("IMessage", Json::array()) {}

HRESULT Message::CreateAttach(LPCIID iid, ULONG flags, ULONG* attachmentNumber, LPATTACH* attachment) {
  Json entry = record("CreateAttach");
  entry["iid"] = iid != nullptr;
  entry["flags"] = flags;
  if (attachment) *attachment = nullptr;
  if (attachmentNumber) *attachmentNumber = 0;
  HRESULT result = scriptedResultOf(entry, attachment && attachmentNumber ? S_OK : MAPI_E_INVALID_PARAMETER);
  if (result >= 0) {
    // The current count is passed on before it is incremented, so the first attachment gets 0, and
    // a scripted failure uses up no number.
    auto* created = new Attach(attachments_);
    entry["attachment"] = created->id();
    entry["number"] = attachments_;
    *attachmentNumber = attachments_++;
    *attachment = created;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT Message::GetRecipientTable(ULONG flags, LPMAPITABLE* table) {
  Json entry = record("GetRecipientTable");
  entry["flags"] = flags;
  if (table) *table = nullptr;
  HRESULT result = scriptedResultOf(entry, table ? S_OK : MAPI_E_INVALID_PARAMETER);
  if (result >= 0) {
    auto* created = new Table("recipients", recipients_);
    entry["table"] = created->id();
    *table = created;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT Message::ModifyRecipients(ULONG flags, LPADRLIST list) {
  Json entry = record("ModifyRecipients");
  entry["flags"] = flags;
  Json entries = Json::array();
  if (list != nullptr) {
    for (ULONG i = 0; i < list->cEntries; ++i) {
      Json values = Json::array();
      const ADRENTRY& adrEntry = list->aEntries[i];
      // An entry with a null rgPropVals is logged as an empty array, whatever its cValues says.
      for (ULONG k = 0; adrEntry.rgPropVals != nullptr && k < adrEntry.cValues; ++k) {
        values.push_back(propValueJson(adrEntry.rgPropVals[k]));
      }
      entries.push_back(values);
    }
  }
  // A null list is logged as null, which keeps it distinct from an empty list, logged as [].
  entry["entries"] = list != nullptr ? entries : Json();
  HRESULT result = scriptedResultOf(entry, list ? S_OK : MAPI_E_INVALID_PARAMETER);
  // The entry already holds its own copy of the values, so moving them into recipients_ leaves the
  // log intact.
  if (result >= 0 && (flags & MODRECIP_ADD) != 0) {
    for (Json& values : entries) {
      if (!values.empty()) recipients_.push_back(std::move(values));
    }
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT Message::SubmitMessage(ULONG flags) {
  Json entry = record("SubmitMessage");
  entry["flags"] = flags;
  HRESULT result = scriptedResultOf(entry, S_OK);
  entry["result"] = result;
  logCall(entry);
  return result;
}

}  // namespace testmapi
