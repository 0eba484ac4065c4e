// IAddrBook::Address, the address book dialog: the request shows the list's
// recipients in their wells and every contact as a candidate; the helper's
// answer, when it has the right shape, becomes the new list.
#include "mapi/Flags.h"
#include "provider/base/StatusFile.h"
#include "provider/contacts/EntryIdentifier.h"
#include "provider/mapi/AddressBookObject.h"
#include "provider/mapi/AddressBookRows.h"
#include "provider/mapi/Buffers.h"

namespace postern::provider {
namespace {

// The dialog's title when the caller gives none.
constexpr char kAddressCaption[] = "Address Book";

std::string DefaultTitle(const std::string& kind) { return kind == "cc" ? "Cc" : kind == "bcc" ? "Bcc" : "To"; }

// A recipient of the list as the request shows it, and its values without
// PR_RECIPIENT_TYPE, which the well gives back.
DialogRecipient RecipientOfListEntry(const ADRENTRY& entry, PropertyRow& values) {
  DialogRecipient recipient;
  recipient.name = EntryText(entry, PR_DISPLAY_NAME_A).value_or("");
  recipient.addressType = EntryText(entry, PR_ADDRTYPE_A).value_or("");
  recipient.address = EntryText(entry, PR_EMAIL_ADDRESS_A).value_or("");
  if (recipient.addressType == "EX") recipient.address = EntryText(entry, PR_SMTP_ADDRESS_A).value_or("");
  const SPropValue* type = EntryValue(entry, PR_OBJECT_TYPE);
  recipient.isList = type != nullptr && type->Value.l == static_cast<LONG>(MAPI_DISTLIST);
  const SPropValue* id = EntryValue(entry, PR_ENTRYID);
  if (id != nullptr && id->Value.bin.lpb != nullptr) {
    recipient.id = HexText(std::span<const uint8_t>(id->Value.bin.lpb, id->Value.bin.cb));
  }
  for (ULONG i = 0; i < entry.cValues; ++i) {
    PropertyValue value;
    if (entry.rgPropVals[i].ulPropTag == PR_RECIPIENT_TYPE) continue;
    if (PropertyValue::FromMapi(entry.rgPropVals[i], value) == S_OK) values.push_back(std::move(value));
  }
  return recipient;
}

}  // namespace

HRESULT AddressBook::address(ULONG_PTR* uiParam, const ADRPARM& parameters, LPADRLIST* list) {
  if (!dialogsAllowed_) {  // a dialog that may not be shown is not answered
    AppendStatusLine("dialog", 0, "the caller asked for no dialogs (AB_NO_DIALOG)");
    return MAPI_E_USER_CANCEL;
  }
  DialogRequest request{"address",
                        uiParam != nullptr ? static_cast<uint64_t>(*uiParam) : 0,
                        parameters.lpszCaption != nullptr ? parameters.lpszCaption : kAddressCaption,
                        parameters.nDestFieldFocus,
                        {},
                        CandidatesOf(book_)};
  std::vector<std::pair<std::string, PropertyRow>> known;  // the list's recipients by entry ID
  std::vector<bool> shown((*list != nullptr) ? (*list)->cEntries : 0, false);
  for (ULONG w = 0; w < parameters.cDestFields; ++w) {
    const LONG type = parameters.lpulDestComps != nullptr ? static_cast<LONG>(parameters.lpulDestComps[w])
                                                          : static_cast<LONG>(MAPI_TO + w);
    DialogWell well{WellKindOf(type), {}, {}};
    const char* title = parameters.lppszDestTitles != nullptr ? parameters.lppszDestTitles[w] : nullptr;
    well.title = title != nullptr ? title : DefaultTitle(well.kind);
    for (ULONG i = 0; *list != nullptr && i < (*list)->cEntries; ++i) {
      const ADRENTRY& entry = (*list)->aEntries[i];
      const SPropValue* entryType = EntryValue(entry, PR_RECIPIENT_TYPE);
      if (shown[i] || entry.rgPropVals == nullptr || entry.cValues == 0) continue;
      if (WellKindOf(entryType != nullptr ? entryType->Value.l : MAPI_TO) != well.kind) continue;
      shown[i] = true;
      PropertyRow values;
      DialogRecipient recipient = RecipientOfListEntry(entry, values);
      if (!recipient.id.empty()) known.emplace_back(recipient.id, std::move(values));
      well.recipients.push_back(std::move(recipient));
    }
    request.wells.push_back(std::move(well));
  }

  std::optional<std::vector<AnsweredWell>> answer = runDialog(request);
  if (!answer) return MAPI_E_USER_CANCEL;
  std::vector<std::pair<PropertyRow, LONG>> chosen;
  for (const AnsweredWell& well : *answer) {
    for (const AnsweredRecipient& recipient : well.recipients) {
      std::optional<PropertyRow> row = rowOfAnswer(recipient, known);
      if (!row) return MAPI_E_USER_CANCEL;
      chosen.emplace_back(std::move(*row), RecipientTypeOf(well.kind));
    }
  }
  // Browsing without wells chooses nothing: the list is left alone.
  if (parameters.cDestFields == 0) return S_OK;

  auto* made = AllocateRecord<ADRLIST>(ADRLISTSize(static_cast<ULONG>(chosen.size())));
  if (made == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  made->cEntries = static_cast<ULONG>(chosen.size());
  for (ULONG i = 0; i < made->cEntries; ++i) {
    if (SetEntryValues(made->aEntries[i], std::move(chosen[i].first), chosen[i].second) != S_OK) {
      FreeAddressList(made);
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
  }
  for (ULONG i = 0; i < made->cEntries; ++i) ReportResolvedEntry(book_, "", made->aEntries[i]);
  FreeAddressList(*list);
  *list = made;
  return S_OK;
}

}  // namespace postern::provider
