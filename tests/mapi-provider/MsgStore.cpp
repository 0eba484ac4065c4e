/*
 * Opens folders by matching an entry identifier against the store's own binary properties.
 * entryIdHex turns the caller's bytes into hex text, folderNamed searches bag_ for that text, and
 * the tag of the matching property decides the folder's name. An empty name means that nothing
 * matched.
 */
#include "MsgStore.h"

#include "Folder.h"
#include "Script.h"
#include "mapi/Flags.h"
#include "mapi/Tags.h"

namespace testmapi {
namespace {

// The folder name of the store property that holds `hex`, or "" when none does.
std::string folderNamed(const Row& properties, const std::string& hex) {
  for (const Json& value : properties) {
    if (!value.is_object() || !value.contains("tag")) continue;
    ULONG tag = static_cast<ULONG>(jsonNumber(value["tag"]));
    // The comparison is on text, and propValueJson writes lower-case digits, so a scripted "ab01"
    // can match where "AB01" cannot.
    if (PROP_TYPE(tag) != PT_BINARY || value.value("value", Json()) != hex) continue;
    switch (tag) {
      case PR_IPM_OUTBOX_ENTRYID:
        return "outbox";
      case PR_IPM_WASTEBASKET_ENTRYID:
        return "wastebasket";
      case PR_IPM_SENTMAIL_ENTRYID:
        return "sentmail";
      // This break leaves only the switch, so the search goes on with the values that follow.
      case PR_ENTRYID:
        break;  // the store itself
      default:
        return "folder";
    }
  }
  return "";
}

}  // namespace

// Going through propValueJson gives the identifier the same form as logged binary values. The
// const_cast is needed only to fill lpb; the bytes are just read.
std::string entryIdHex(ULONG size, const ENTRYID* entryId) {
  if (entryId == nullptr) return "";
  SPropValue value{};
  value.ulPropTag = PR_ENTRYID;
  value.Value.bin.cb = size;
  value.Value.bin.lpb = const_cast<BYTE*>(reinterpret_cast<const BYTE*>(entryId));
  return propValueJson(value)["value"].get<std::string>();
}

MsgStore::MsgStore(Row properties) : PropObject<IMsgStore>("IMsgStore", std::move(properties)) {}

HRESULT MsgStore::OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objectType,
                            LPUNKNOWN* object) {
  Json entry = record("OpenEntry");
  std::string hex = entryIdHex(entryIdSize, entryId);
  entry["entryId"] = hex;
  entry["iid"] = iid != nullptr;
  entry["flags"] = flags;
  if (object) *object = nullptr;
  if (objectType) *objectType = 0;
  std::string name = hex.empty() ? "" : folderNamed(bag_, hex);
  HRESULT result = scriptedResultOf(entry, object == nullptr ? MAPI_E_INVALID_PARAMETER
                                           : name.empty()    ? MAPI_E_NOT_FOUND
                                                             : S_OK);
  // A scripted success cannot open an unknown folder, while a scripted failure stands even for a
  // known one.
  if (result >= 0 && name.empty()) result = MAPI_E_NOT_FOUND;
  if (result >= 0) {
    auto* folder = new Folder(name);
    entry["folder"] = name;
    entry["opened"] = folder->id();
    if (objectType) *objectType = MAPI_FOLDER;
    *object = folder;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

}  // namespace testmapi
