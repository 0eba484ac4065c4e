// The property values of address book entries, as ResolveName and Address give
// them to recipients and OpenEntry and contents tables show them: PR_ENTRYID,
// PR_DISPLAY_NAME_A, PR_ADDRTYPE_A ("SMTP", "EX" or "MAPIPDL" for a group),
// PR_EMAIL_ADDRESS_A (the Exchange DN of an "EX" entry, empty for a group),
// PR_OBJECT_TYPE and PR_DISPLAY_TYPE; an "EX" entry adds its EMAIL as
// PR_SMTP_ADDRESS_A, so that a message's recipient made from it has one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "provider/contacts/ContactBook.h"
#include "provider/contacts/EntryIdentifier.h"
#include "provider/mapi/PropertyValue.h"

namespace postern::provider {

// An entry's values as views of the texts they come from (the book's entry, a
// one-off's name and address) and of its identifier's bytes, held here: what
// EntryRow and OneOffRow copy, and what ResolveName writes straight into a
// list's entry. Filled over and over, it reuses its identifier's room.
struct EntryValues {
  EntryValues() = default;
  // A copy's identifier view would show the original's bytes.
  EntryValues(const EntryValues&) = delete;
  EntryValues& operator=(const EntryValues&) = delete;

  struct Value {
    ULONG tag;  // PT_BINARY, PT_STRING8 or PT_LONG
    LONG number = 0;
    std::string_view data;
  };
  std::string entryId;
  Value values[7];
  size_t count = 0;
};
// The views live as long as `book`'s entry, or `name` and `address`.
void FillEntryValues(const ContactBook& book, size_t index, EntryValues& out);
void FillOneOffValues(std::string_view name, std::string_view address, EntryValues& out);

PropertyRow EntryRow(const ContactBook& book, size_t index);
PropertyRow OneOffRow(const OneOffRecipient& recipient);
// The rows of a group's members, in file order.
std::vector<PropertyRow> MemberRows(const ContactBook& book, size_t group);

// Gives `entry` the row's values and, when there is one, PR_RECIPIENT_TYPE as a
// new block, freeing the block it had. On failure the entry is unchanged.
SCODE SetEntryValues(ADRENTRY& entry, PropertyRow row, std::optional<LONG> recipientType);
// The same from views: one block of the values and their data, no copy between.
SCODE SetEntryValues(ADRENTRY& entry, const EntryValues& values, std::optional<LONG> recipientType);
// Appends a "resolved" status line for each address that `entry` (a list's
// entry as the address book gives it back) stands for: a group's members, a
// contact's or one-off's own SMTP address. `asked` is the text it was resolved
// from, empty when the person chose the entry in the address book dialog.
void ReportResolvedEntry(const ContactBook& book, std::string_view asked, const ADRENTRY& entry);
// Frees a list of MAPI memory and every entry's values.
void FreeAddressList(LPADRLIST list);

// The entry's value of `tag` (PT_STRING8, or the PT_UNICODE form as UTF-8), or none.
std::optional<std::string> EntryText(const ADRENTRY& entry, ULONG tag);
const SPropValue* EntryValue(const ADRENTRY& entry, ULONG tag);

}  // namespace postern::provider
