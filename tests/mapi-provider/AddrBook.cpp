/*
 * Answers address book calls from scripted entries and logs each call with its arguments and
 * result. Each method starts a record, lets the script override the default result, does its work
 * only when that result is a success, then logs. ResolveName decides about every list entry before
 * it changes one, so a cancelled dialog leaves the list untouched. Entry indexes are the common
 * currency: lookups return them and they are then applied to a copy of the book. Property values
 * put into a list are separate blocks, so replacing or freeing a list must free each entry's
 * values as well as the list.
 */
#include "AddrBook.h"

#include "AddressBookEntries.h"
#include "Blocks.h"
#include "DistList.h"
#include "MsgStore.h"
#include "Script.h"
#include "mapi/Flags.h"
#include "mapi/Tags.h"

namespace testmapi {
namespace {

// Compares whole tags, property type included, so a value stored under the same property id with
// another type is not found. The pointer leads into the entry's own array and dies when that array
// is freed.
const SPropValue* valueOf(const ADRENTRY& entry, ULONG tag) {
  for (ULONG i = 0; entry.rgPropVals != nullptr && i < entry.cValues; ++i) {
    if (entry.rgPropVals[i].ulPropTag == tag) return &entry.rgPropVals[i];
  }
  return nullptr;
}

// The entries of a list as the log shows them: each one's values.
Json listJson(const ADRLIST* list) {
  if (list == nullptr) return Json();
  Json entries = Json::array();
  for (ULONG i = 0; i < list->cEntries; ++i) {
    Json values = Json::array();
    const ADRENTRY& entry = list->aEntries[i];
    for (ULONG k = 0; entry.rgPropVals != nullptr && k < entry.cValues; ++k) {
      values.push_back(propValueJson(entry.rgPropVals[k]));
    }
    entries.push_back(values);
  }
  return entries;
}

// Gives the entry the values of address book entry `index`, keeping its recipient type.
void resolveEntry(ADRENTRY& entry, const Json& bookEntry) {
  // The type is copied out first because the old values, which hold it, are freed below.
  std::optional<LONG> type;
  if (const SPropValue* oldType = valueOf(entry, PR_RECIPIENT_TYPE)) type = oldType->Value.l;
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // The new block is built before the old one is freed, so a failure here leaves the entry as it
  // was.
  if (recipientValues(entryValues(bookEntry), type, &count, &values) != S_OK) return;
  freeBuffer(entry.rgPropVals);
  entry.cValues = count;
  entry.rgPropVals = values;
}

void freeList(LPADRLIST list) {
  if (list == nullptr) return;
  // Each entry's values are a block of their own, not chained to the list, and must go while the
  // list can still be read. Entries without values are fine, since freeBuffer accepts null.
  for (ULONG i = 0; i < list->cEntries; ++i) freeBuffer(list->aEntries[i].rgPropVals);
  freeBuffer(list);
}

}  // namespace

AddrBook::AddrBook() : PropObject<IAddrBook>("IAddrBook", Json::array()) {}

HRESULT AddrBook::OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objectType,
                            LPUNKNOWN* object) {
  Json entry = record("OpenEntry");
  std::string hex = entryIdHex(entryIdSize, entryId);
  entry["entryId"] = hex;
  entry["iid"] = iid != nullptr;
  entry["flags"] = flags;
  // Outputs are cleared before anything can fail, so a caller never sees stale values after an
  // error.
  if (object) *object = nullptr;
  if (objectType) *objectType = 0;
  std::optional<size_t> index = entryWithId(hex);
  HRESULT result = scriptedResultOf(entry, object == nullptr ? MAPI_E_INVALID_PARAMETER
                                           : index           ? S_OK
                                                             : MAPI_E_UNKNOWN_ENTRYID);
  // A scripted success cannot stand without a matching entry: the index is dereferenced below.
  if (result >= 0 && !index) result = MAPI_E_UNKNOWN_ENTRYID;
  if (result >= 0) {
    Json bookEntry = addressBookEntries()[*index];
    ULONG type = entryObjectType(bookEntry);
    long id = 0;
    *object = openAddressBookEntry(bookEntry, type, &id);
    if (objectType) *objectType = type;
    entry["objectType"] = type;
    entry["opened"] = id;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT AddrBook::ResolveName(ULONG_PTR uiParam, ULONG flags, LPSTR newEntryTitle, LPADRLIST list) {
  Json entry = record("ResolveName");
  entry["uiParam"] = uiParam;
  entry["flags"] = flags;
  entry["newEntryTitle"] = newEntryTitle ? Json(newEntryTitle) : Json();
  entry["entries"] = listJson(list);
  HRESULT result = scriptedResultOf(entry, list ? S_OK : MAPI_E_INVALID_PARAMETER);
  // A failure from the script or a null list ends the call here, before the list is walked.
  if (result < 0) {
    entry["result"] = result;
    logCall(entry);
    return result;
  }

  const bool dialog = (flags & MAPI_DIALOG) != 0;
  const Json dialogScript = scriptValue("resolveDialog");
  // Cancelling counts only when the caller allowed a dialog; without MAPI_DIALOG the script's
  // dialog answers are ignored.
  const bool cancel = dialog && dialogScript.is_object() && dialogScript.value("cancel", false);
  const Json choices = dialogScript.is_object() ? dialogScript.value("choose", Json::object()) : Json::object();
  // Indexes from entriesMatching apply to this copy because both come from addressBookEntries,
  // which filters and orders the script's entries the same way each time.
  const std::vector<Json> book = addressBookEntries();

  // What becomes of each entry: the address book entry it resolves to, or why not.
  Json outcome = Json::array();
  // Holds the decisions only; the list itself is changed after the loop. A slot left empty means
  // that the entry stays as it is.
  std::vector<std::optional<size_t>> chosen(list->cEntries);
  bool dialogNeeded = false, ambiguous = false, unresolved = false;
  for (ULONG i = 0; i < list->cEntries; ++i) {
    const ADRENTRY& adrEntry = list->aEntries[i];
    // An entry without values has no name to look up. It is logged but makes the call neither
    // ambiguous nor unresolved.
    if (adrEntry.rgPropVals == nullptr || adrEntry.cValues == 0) {
      outcome.push_back("no values");
      continue;
    }
    // Having a PR_ENTRYID is enough to count as resolved, whether or not the book knows that id,
    // and such an entry keeps its values.
    if (valueOf(adrEntry, PR_ENTRYID) != nullptr) {
      outcome.push_back("resolved before");
      continue;
    }
    const SPropValue* name = valueOf(adrEntry, PR_DISPLAY_NAME_A);
    std::string text = name != nullptr && name->Value.lpszA != nullptr ? name->Value.lpszA : "";
    std::vector<size_t> matches = entriesMatching(text);
    if (matches.size() == 1) {
      chosen[i] = matches[0];
    } else {
      // Set even when no dialog is allowed; the flag is combined with `dialog` before it is logged
      // or acted on.
      dialogNeeded = true;
      if (dialog && !cancel) {
        if (choices.is_object() && choices.contains(text)) {
          // A scripted pick need not be among the matches, but it must lie inside the book. With
          // four entries, a pick of 9 leaves the name undecided, and the first match is not used
          // in its place.
          size_t pick = static_cast<size_t>(jsonNumber(choices[text]));
          if (pick < book.size()) chosen[i] = pick;
        } else if (!matches.empty()) {
          chosen[i] = matches[0];  // the dialog's first offer
        }
      }
    }
    // The outcome is logged as an index or a reason. After a cancel, a name with one match still
    // shows its index here although it is not applied.
    if (chosen[i]) {
      outcome.push_back(*chosen[i]);
    } else {
      outcome.push_back(matches.empty() ? "unresolved" : "ambiguous");
      (matches.empty() ? unresolved : ambiguous) = true;
    }
  }
  entry["dialog"] = dialog && dialogNeeded;
  entry["outcome"] = outcome;

  if (dialog && dialogNeeded && cancel) {
    result = MAPI_E_USER_CANCEL;  // the list stays as it was
  } else {
    // Resolved entries are updated even when others fail. For three names with one, zero and two
    // matches and no dialog, the first is replaced and the call returns MAPI_E_AMBIGUOUS_RECIP,
    // because ambiguity outranks a name that was not found.
    for (ULONG i = 0; i < list->cEntries; ++i) {
      if (chosen[i]) resolveEntry(list->aEntries[i], book[*chosen[i]]);
    }
    if (ambiguous) {
      result = MAPI_E_AMBIGUOUS_RECIP;
    } else if (unresolved) {
      result = MAPI_E_NOT_FOUND;
    }
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT AddrBook::Address(ULONG_PTR* uiParam, LPADRPARM parameters, LPADRLIST* list) {
  Json entry = record("Address");
  entry["uiParam"] = uiParam ? Json(*uiParam) : Json();
  if (parameters != nullptr) {
    entry["ulFlags"] = parameters->ulFlags;
    entry["caption"] = parameters->lpszCaption ? Json(parameters->lpszCaption) : Json();
    entry["newEntryTitle"] = parameters->lpszNewEntryTitle ? Json(parameters->lpszNewEntryTitle) : Json();
    entry["destWellsTitle"] = parameters->lpszDestWellsTitle ? Json(parameters->lpszDestWellsTitle) : Json();
    entry["cDestFields"] = parameters->cDestFields;
    entry["nDestFieldFocus"] = parameters->nDestFieldFocus;
    entry["destTitles"] = parameters->lppszDestTitles != nullptr;
    Json comps = Json::array();
    for (ULONG i = 0; parameters->lpulDestComps != nullptr && i < parameters->cDestFields; ++i) {
      comps.push_back(parameters->lpulDestComps[i]);
    }
    entry["destComps"] = parameters->lpulDestComps != nullptr ? comps : Json();
    entry["containerEntryId"] = parameters->lpABContEntryID != nullptr;
    entry["callbacks"] = parameters->lpfnABSDI != nullptr || parameters->lpfnDismiss != nullptr;
  }
  // Logged now because the incoming list may be freed further down.
  entry["entries"] = list ? listJson(*list) : Json();
  HRESULT result = scriptedResultOf(entry, parameters && list ? S_OK : MAPI_E_INVALID_PARAMETER);
  const Json dialogScript = scriptValue("addressDialog");
  // Cancel is tested before the choice, so a script giving both cancels: the failing result skips
  // the block below and the caller keeps its list.
  if (result >= 0 && dialogScript.is_object() && dialogScript.value("cancel", false)) result = MAPI_E_USER_CANCEL;
  if (result >= 0 && dialogScript.is_object() && dialogScript.contains("choose")) {
    // The user's choice replaces the list: a new one, the old one freed.
    const Json choice = dialogScript["choose"];
    const std::vector<Json> book = addressBookEntries();
    // A choice that is not an array counts as empty and still yields a new list, with zero
    // entries.
    ULONG count = choice.is_array() ? static_cast<ULONG>(choice.size()) : 0;
    void* block = nullptr;
    // The block comes zero-filled, so every entry starts with no values and a null pointer.
    if (allocateBuffer(static_cast<ULONG>(ADRLISTSize(count)), &block) != S_OK) {
      result = MAPI_E_NOT_ENOUGH_MEMORY;
    } else {
      auto* chosen = static_cast<LPADRLIST>(block);
      chosen->cEntries = count;
      for (ULONG i = 0; i < count; ++i) {
        const Json& pick = choice[i];
        size_t index = static_cast<size_t>(jsonNumber(pick.value("entry", Json(0))));
        // Values written in the pick win over the book entry it names; with neither, the recipient
        // gets only its type. A pick without "entry" means index 0.
        Row values = pick.contains("values") ? pick["values"]
                     : index < book.size()   ? entryValues(book[index])
                                             : Json::array();
        ADRENTRY& made = chosen->aEntries[i];
        // Each recipient's values get their own block, as freeList expects. The type is MAPI_TO
        // unless the pick names another.
        recipientValues(values, static_cast<LONG>(jsonNumber(pick.value("type", Json(MAPI_TO)))), &made.cValues,
                        &made.rgPropVals);
      }
      // The old list goes only once the new one is complete, so running out of memory for the new
      // list leaves the caller's intact. From here the caller owns the new list.
      freeList(*list);
      *list = chosen;
      entry["chosen"] = listJson(chosen);
    }
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

}  // namespace testmapi
