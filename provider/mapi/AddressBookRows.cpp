#include "provider/mapi/AddressBookRows.h"

#include <algorithm>

#include "mapi/Flags.h"
#include "provider/base/StatusFile.h"
#include "provider/mapi/Buffers.h"
#include "provider/mime/Mailbox.h"
#include "text/Utf.h"

namespace postern::provider {
namespace {

std::string_view Bytes(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

PropertyRow EntryRow(const ContactBook& book, size_t index) {
  const ContactEntry& entry = book.entries().at(index);
  const bool group = entry.kind == EntryKind::Group;
  PropertyRow row;
  row.reserve(8);  // seven at most, and the recipient type SetEntryValues adds
  row.push_back(PropertyValue::Binary(PR_ENTRYID, Bytes(book.entryIdOf(index))));
  row.push_back(PropertyValue::Text(PR_DISPLAY_NAME_A, entry.name));
  row.push_back(PropertyValue::Text(PR_ADDRTYPE_A, group ? "MAPIPDL" : entry.isExchange() ? "EX" : "SMTP"));
  row.push_back(PropertyValue::Text(PR_EMAIL_ADDRESS_A, group                ? ""
                                                        : entry.isExchange() ? entry.legacyDn
                                                                             : entry.address));
  row.push_back(PropertyValue::Long(PR_OBJECT_TYPE, group ? MAPI_DISTLIST : MAPI_MAILUSER));
  row.push_back(PropertyValue::Long(PR_DISPLAY_TYPE, group ? DT_DISTLIST : DT_MAILUSER));
  if (entry.isExchange() && !entry.address.empty())
    row.push_back(PropertyValue::Text(PR_SMTP_ADDRESS_A, entry.address));
  return row;
}

PropertyRow OneOffRow(const OneOffRecipient& recipient) {
  // Values moved in one by one (a braced list would copy each), with room for
  // the recipient type that SetEntryValues adds.
  PropertyRow row;
  row.reserve(7);
  row.push_back(PropertyValue::Binary(PR_ENTRYID, Bytes(MakeOneOffEntryId(recipient))));
  row.push_back(PropertyValue::Text(PR_DISPLAY_NAME_A, recipient.name));
  row.push_back(PropertyValue::Text(PR_ADDRTYPE_A, "SMTP"));
  row.push_back(PropertyValue::Text(PR_EMAIL_ADDRESS_A, recipient.address));
  row.push_back(PropertyValue::Long(PR_OBJECT_TYPE, MAPI_MAILUSER));
  row.push_back(PropertyValue::Long(PR_DISPLAY_TYPE, DT_MAILUSER));
  return row;
}

std::vector<PropertyRow> MemberRows(const ContactBook& book, size_t group) {
  std::vector<PropertyRow> rows;
  for (const GroupMember& member : book.entries().at(group).members) {
    rows.push_back(member.entry ? EntryRow(book, *member.entry) : OneOffRow({member.name, member.address}));
  }
  return rows;
}

SCODE SetEntryValues(ADRENTRY& entry, PropertyRow row, std::optional<LONG> recipientType) {
  if (recipientType) row.push_back(PropertyValue::Long(PR_RECIPIENT_TYPE, *recipientType));
  ULONG count = 0;
  LPSPropValue values = nullptr;
  const SCODE result = BuildPropArray(row, nullptr, 0, &count, &values, nullptr);
  if (result != S_OK) return result;
  FreeBuffer(entry.rgPropVals);
  entry.rgPropVals = values;
  entry.cValues = count;
  return S_OK;
}

void ReportResolvedEntry(const ContactBook& book, std::string_view asked, const ADRENTRY& entry) {
  if (!StatusFileNamed()) return;
  const SPropValue* type = EntryValue(entry, PR_RECIPIENT_TYPE);
  const size_t recipientType = type != nullptr ? static_cast<size_t>(type->Value.l) : MAPI_TO;
  std::vector<ExpandedAddress> addresses;
  const SPropValue* objectType = EntryValue(entry, PR_OBJECT_TYPE);
  if (objectType != nullptr && objectType->Value.l == static_cast<LONG>(MAPI_DISTLIST)) {
    const SPropValue* id = EntryValue(entry, PR_ENTRYID);
    if (id == nullptr || id->Value.bin.lpb == nullptr) return;
    addresses = book.expandToAddresses(std::span<const uint8_t>(id->Value.bin.lpb, id->Value.bin.cb));
  } else {
    const std::string addressType = EntryText(entry, PR_ADDRTYPE_A).value_or("");
    std::optional<std::string> address = EntryText(entry, addressType == "EX" ? PR_SMTP_ADDRESS_A : PR_EMAIL_ADDRESS_A);
    if ((addressType != "SMTP" && addressType != "EX") || !address || address->empty()) return;
    addresses.push_back({EntryText(entry, PR_DISPLAY_NAME_A).value_or(""), std::move(*address)});
  }
  for (const ExpandedAddress& one : addresses) {
    // Tabs separate the fields: none may hold one.
    std::string line(asked);
    std::replace(line.begin(), line.end(), '\t', ' ');
    line += '\t';
    line += one.address;
    line += '\t';
    std::string mailbox = FormatMailbox(one.name, one.address);
    std::replace(mailbox.begin(), mailbox.end(), '\t', ' ');
    line += mailbox;
    AppendStatusLine("resolved", recipientType, line);
  }
}

void FreeAddressList(LPADRLIST list) {
  if (list == nullptr) return;
  for (ULONG i = 0; i < list->cEntries; ++i) FreeBuffer(list->aEntries[i].rgPropVals);
  FreeBuffer(list);
}

const SPropValue* EntryValue(const ADRENTRY& entry, ULONG tag) {
  for (ULONG i = 0; entry.rgPropVals != nullptr && i < entry.cValues; ++i) {
    if (entry.rgPropVals[i].ulPropTag == tag) return &entry.rgPropVals[i];
  }
  return nullptr;
}

std::optional<std::string> EntryText(const ADRENTRY& entry, ULONG tag) {
  if (const SPropValue* value = EntryValue(entry, CHANGE_PROP_TYPE(tag, PT_STRING8)); value && value->Value.lpszA) {
    return std::string(value->Value.lpszA);
  }
  if (const SPropValue* value = EntryValue(entry, CHANGE_PROP_TYPE(tag, PT_UNICODE)); value && value->Value.lpszW) {
    return postern::text::Utf16ToUtf8Replacing(value->Value.lpszW);
  }
  return std::nullopt;
}

}  // namespace postern::provider
