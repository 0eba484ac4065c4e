/*
 * Turns contacts, group members and one-off recipients into MAPI property values, and handles the
 * memory blocks that carry them in an address list. The two Fill functions write views into an
 * EntryValues. From there RowOf makes copies that own their data, or SetEntryValues writes the
 * views straight into a list entry's new block. EntryValue and EntryText read such entries back,
 * and ReportResolvedEntry uses them to tell the status file which addresses a finished entry
 * stands for.
 */
#include "provider/mapi/AddressBookRows.h"

#include <algorithm>

#include "mapi/Flags.h"
#include "provider/base/StatusFile.h"
#include "provider/mapi/Buffers.h"
#include "provider/mime/Mailbox.h"
#include "text/Utf.h"

namespace postern::provider {
// `at` throws std::out_of_range for an index outside the book, so a wrong index never reads past
// its entries.
void FillEntryValues(const ContactBook& book, size_t index, EntryValues& out) {
  const ContactEntry& entry = book.entries().at(index);
  const bool group = entry.kind == EntryKind::Group;
  const EntryId id = book.entryIdOf(index);
  // The identifier is copied into `out` before the view of it is taken: `id` ends with this
  // function, and changing entryId afterwards could move the bytes the view shows.
  out.entryId.assign(id.begin(), id.end());
  out.count = 0;
  out.values[out.count++] = {PR_ENTRYID, 0, out.entryId};
  out.values[out.count++] = {PR_DISPLAY_NAME_A, 0, entry.name};
  // The group test comes first here and for the address below, so a group gets "MAPIPDL" and an
  // empty address whatever else its entry holds.
  out.values[out.count++] = {PR_ADDRTYPE_A, 0, group ? "MAPIPDL" : entry.isExchange() ? "EX" : "SMTP"};
  out.values[out.count++] = {PR_EMAIL_ADDRESS_A, 0,
                             group                ? std::string_view()
                             : entry.isExchange() ? std::string_view(entry.legacyDn)
                                                  : std::string_view(entry.address)};
  out.values[out.count++] = {PR_OBJECT_TYPE, static_cast<LONG>(group ? MAPI_DISTLIST : MAPI_MAILUSER), {}};
  out.values[out.count++] = {PR_DISPLAY_TYPE, static_cast<LONG>(group ? DT_DISTLIST : DT_MAILUSER), {}};
  // This is the seventh value at most, after six fixed ones, and `values` has room for exactly
  // seven; another property needs a larger array.
  if (entry.isExchange() && !entry.address.empty()) out.values[out.count++] = {PR_SMTP_ADDRESS_A, 0, entry.address};
}

void FillOneOffValues(std::string_view name, std::string_view address, EntryValues& out) {
  // Written first because the PR_ENTRYID value is a view of these bytes.
  WriteOneOffEntryId(name, address, out.entryId);
  out.count = 0;
  out.values[out.count++] = {PR_ENTRYID, 0, out.entryId};
  out.values[out.count++] = {PR_DISPLAY_NAME_A, 0, name};
  out.values[out.count++] = {PR_ADDRTYPE_A, 0, "SMTP"};
  out.values[out.count++] = {PR_EMAIL_ADDRESS_A, 0, address};
  out.values[out.count++] = {PR_OBJECT_TYPE, static_cast<LONG>(MAPI_MAILUSER), {}};
  out.values[out.count++] = {PR_DISPLAY_TYPE, static_cast<LONG>(DT_MAILUSER), {}};
}

namespace {

// Owned copies of the views, with room for the recipient type SetEntryValues adds.
PropertyRow RowOf(const EntryValues& values) {
  PropertyRow row;
  row.reserve(values.count + 1);
  for (size_t i = 0; i < values.count; ++i) {
    const EntryValues::Value& value = values.values[i];
    // The type in the tag decides which member is read: `data` for binary and text, `number` for
    // the rest. A tag of another type would be stored as a long.
    switch (PROP_TYPE(value.tag)) {
      case PT_BINARY:
        row.push_back(PropertyValue::Binary(value.tag, value.data));
        break;
      case PT_STRING8:
        row.push_back(PropertyValue::Text(value.tag, value.data));
        break;
      default:
        row.push_back(PropertyValue::Long(value.tag, value.number));
        break;
    }
  }
  return row;
}

}  // namespace

// The views die with `values` on return; the row stays valid because RowOf copies what they show.
PropertyRow EntryRow(const ContactBook& book, size_t index) {
  EntryValues values;
  FillEntryValues(book, index, values);
  return RowOf(values);
}

PropertyRow OneOffRow(const OneOffRecipient& recipient) {
  EntryValues values;
  FillOneOffValues(recipient.name, recipient.address, values);
  return RowOf(values);
}

std::vector<PropertyRow> MemberRows(const ContactBook& book, size_t group) {
  std::vector<PropertyRow> rows;
  for (const GroupMember& member : book.entries().at(group).members) {
    // A member linked to a book entry takes that entry's values, and others become one-offs from
    // their own name and address. A group inside the group stays one row and is not expanded.
    rows.push_back(member.entry ? EntryRow(book, *member.entry) : OneOffRow({member.name, member.address}));
  }
  return rows;
}

SCODE SetEntryValues(ADRENTRY& entry, PropertyRow row, std::optional<LONG> recipientType) {
  // Added without looking for an earlier one, so rows must come without this tag; the address
  // dialog drops it from the list's recipients before keeping their values.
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

// Measures first, then allocates one block with the SPropValue array in front and the texts and
// bytes behind it. A single FreeBuffer therefore releases everything.
SCODE SetEntryValues(ADRENTRY& entry, const EntryValues& values, std::optional<LONG> recipientType) {
  const size_t count = values.count + (recipientType ? 1 : 0);
  const size_t valuesSize = RoomFor(sizeof(SPropValue) * count);
  size_t dataSize = 0;
  for (size_t i = 0; i < values.count; ++i) {
    const ULONG type = PROP_TYPE(values.values[i].tag);
    // The added 1 is for the terminating zero, so "SMTP" asks for 5 bytes. These sums must cover
    // what CopyText and CopyBytes take from `room` below.
    if (type == PT_STRING8) dataSize += RoomFor(values.values[i].data.size() + 1);
    if (type == PT_BINARY) dataSize += RoomFor(values.values[i].data.size());
  }
  auto* array = AllocateRecord<SPropValue>(valuesSize + dataSize);
  if (array == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  BlockRoom room(array, valuesSize, dataSize);
  for (size_t i = 0; i < values.count; ++i) {
    const EntryValues::Value& value = values.values[i];
    SPropValue& out = array[i];
    out.ulPropTag = value.tag;
    bool copied = true;
    if (PROP_TYPE(value.tag) == PT_STRING8) {
      out.Value.lpszA = CopyText(value.data, room);
      copied = out.Value.lpszA != nullptr;
    } else if (PROP_TYPE(value.tag) == PT_BINARY) {
      out.Value.bin.cb = static_cast<ULONG>(value.data.size());
      out.Value.bin.lpb = CopyBytes(value.data.data(), value.data.size(), room);
      copied = out.Value.bin.lpb != nullptr;
    } else {
      out.Value.l = value.number;
    }
    // A null pointer from either copy counts as failure; the half-filled block is dropped while
    // the entry still has its old values.
    if (!copied) {
      FreeBuffer(array);
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
  }
  if (recipientType) {
    // The type takes the slot after the views, already counted above: with six values it is
    // array[6] and the count is 7.
    array[values.count].ulPropTag = PR_RECIPIENT_TYPE;
    array[values.count].Value.l = *recipientType;
  }
  // Freed last, so that views into the old block stay readable while they are copied.
  FreeBuffer(entry.rgPropVals);
  entry.rgPropVals = array;
  entry.cValues = static_cast<ULONG>(count);
  return S_OK;
}

void ReportResolvedEntry(const ContactBook& book, std::string_view asked, const ADRENTRY& entry) {
  // address calls this without asking whether a status file is named, so the test is needed here
  // too.
  if (!StatusFileNamed()) return;
  const SPropValue* type = EntryValue(entry, PR_RECIPIENT_TYPE);
  // An entry without a recipient type is reported as a To recipient.
  const size_t recipientType = type != nullptr ? static_cast<size_t>(type->Value.l) : MAPI_TO;
  std::vector<ExpandedAddress> addresses;
  const SPropValue* objectType = EntryValue(entry, PR_OBJECT_TYPE);
  if (objectType != nullptr && objectType->Value.l == static_cast<LONG>(MAPI_DISTLIST)) {
    const SPropValue* id = EntryValue(entry, PR_ENTRYID);
    if (id == nullptr || id->Value.bin.lpb == nullptr) return;
    // A group that expands to no addresses writes no line.
    addresses = book.expandToAddresses(std::span<const uint8_t>(id->Value.bin.lpb, id->Value.bin.cb));
  } else {
    const std::string addressType = EntryText(entry, PR_ADDRTYPE_A).value_or("");
    // An "EX" entry's PR_EMAIL_ADDRESS_A holds its Exchange DN, so the mail address comes from
    // PR_SMTP_ADDRESS_A. Without one, or with another address type, nothing is reported.
    std::optional<std::string> address = EntryText(entry, addressType == "EX" ? PR_SMTP_ADDRESS_A : PR_EMAIL_ADDRESS_A);
    if ((addressType != "SMTP" && addressType != "EX") || !address || address->empty()) return;
    addresses.push_back({EntryText(entry, PR_DISPLAY_NAME_A).value_or(""), std::move(*address)});
  }
  for (const ExpandedAddress& one : addresses) {
    // Tabs separate the fields: none may hold one.
    std::string line(asked);
    // The fields are the asked text, the address and the formatted mailbox; with nothing asked,
    // the line starts with a tab.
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
  // Each entry's values are a block of their own, freed before the list because their pointers are
  // stored in it.
  for (ULONG i = 0; i < list->cEntries; ++i) FreeBuffer(list->aEntries[i].rgPropVals);
  FreeBuffer(list);
}

// Compares the whole tag, type included, so the PT_STRING8 tag does not find a PT_UNICODE value.
// The pointer leads into the entry's block and is void once SetEntryValues replaces it.
const SPropValue* EntryValue(const ADRENTRY& entry, ULONG tag) {
  for (ULONG i = 0; entry.rgPropVals != nullptr && i < entry.cValues; ++i) {
    if (entry.rgPropVals[i].ulPropTag == tag) return &entry.rgPropVals[i];
  }
  return nullptr;
}

std::optional<std::string> EntryText(const ADRENTRY& entry, ULONG tag) {
  // The narrow form wins when both are present; a null text pointer falls through to the wide
  // form. An empty text is still returned as a value, so callers test for it themselves.
  if (const SPropValue* value = EntryValue(entry, CHANGE_PROP_TYPE(tag, PT_STRING8)); value && value->Value.lpszA) {
    return std::string(value->Value.lpszA);
  }
  if (const SPropValue* value = EntryValue(entry, CHANGE_PROP_TYPE(tag, PT_UNICODE)); value && value->Value.lpszW) {
    return postern::text::Utf16ToUtf8Replacing(value->Value.lpszW);
  }
  return std::nullopt;
}

}  // namespace postern::provider
