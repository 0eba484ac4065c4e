/*
 * Makes the address book from the profile's contacts, opens its entries, and holds the steps that
 * name resolution and the address dialog share. OpenEntry decodes an identifier and lets
 * OpenedEntry build the object for its kind. ResolveName and Address check their arguments, pass
 * on to resolveName and address, and turn exceptions into result codes. Those two call runDialog
 * first, then rowOfAnswer for the recipients answered, and write the rows into the caller's list.
 */
#include "provider/mapi/AddressBook.h"

#include <iostream>
#include <new>
#include <span>
#include <sstream>

#include "mapi/Flags.h"
#include "mapi/Guids.h"
#include "provider/base/StatusFile.h"
#include "provider/contacts/DialogHelper.h"
#include "provider/contacts/EntryIdentifier.h"
#include "provider/contacts/SharedContacts.h"
#include "provider/mapi/AddressBookMailUser.h"
#include "provider/mapi/AddressBookObject.h"
#include "provider/mapi/AddressBookRows.h"
#include "provider/mapi/DistList.h"
#include "provider/profile/Profile.h"

namespace postern::provider {
namespace {

// The name of the address book's one container, which OpenEntry gives for an
// empty identifier.
constexpr char kContainerName[] = "Contacts";

// Null means that a decoded identifier names nothing here, which OpenEntry reports as
// MAPI_E_NOT_FOUND. The raw `bytes` come along because the book and the one-off decoder work from
// them, not from `decoded`.
LPUNKNOWN OpenedEntry(const ContactBook& book, const DecodedEntryId& decoded, std::span<const uint8_t> bytes,
                      ULONG& type) {
  if (decoded.kind == EntryIdKind::Root) {
    std::vector<PropertyRow> rows;
    // Rows follow book order but skip entries without an address, so a row's position is not a
    // book index: if entry 1 of 0, 1, 2 is skipped, row 1 is entry 2.
    for (size_t i = 0; i < book.entries().size(); ++i) {
      if (book.entries()[i].isAddressable()) rows.push_back(EntryRow(book, i));
    }
    const std::vector<uint8_t> id = MakeEntryId(EntryIdKind::Root, "");
    PropertyRow values = {
        PropertyValue::Binary(PR_ENTRYID, std::string_view(reinterpret_cast<const char*>(id.data()), id.size())),
        PropertyValue::Text(PR_DISPLAY_NAME_A, kContainerName), PropertyValue::Long(PR_OBJECT_TYPE, MAPI_ABCONT)};
    type = MAPI_ABCONT;
    return new AddressBookContainer(std::move(values), std::move(rows));
  }
  if (decoded.kind == EntryIdKind::OneOff) {
    std::optional<OneOffRecipient> oneOff = DecodeOneOffEntryId(bytes);
    if (!oneOff) return nullptr;
    type = MAPI_MAILUSER;
    return new AddressBookMailUser(OneOffRow(*oneOff));
  }
  // There is no isAddressable test here, so a contact left out of the container's rows can still
  // be opened by its own identifier.
  std::optional<size_t> index = book.find(bytes);
  if (!index) return nullptr;
  if (book.entries()[*index].kind == EntryKind::Group) {
    type = MAPI_DISTLIST;
    return new DistList(EntryRow(book, *index), MemberRows(book, *index));
  }
  type = MAPI_MAILUSER;
  return new AddressBookMailUser(EntryRow(book, *index));
}

}  // namespace

HRESULT CreateAddressBook(const AddressBookSettings& settings, ULONG flags, IAddrBook** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  try {
    // The contacts' faults go to standard error as the provider's other messages do.
    std::ostringstream warnings;
    std::shared_ptr<const ContactBook> book = SharedContacts(settings.contactsPath, warnings);
    // The warnings are split so that each line gets its own prefix.
    std::istringstream lines(warnings.str());
    for (std::string line; std::getline(lines, line);) std::cerr << "mapi32: " << line << "\n";
    *out = new AddressBook(std::move(book), settings.dialog, (flags & AB_NO_DIALOG) == 0);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
}

HRESULT CreateAddressBook(const Profile& profile, ULONG flags, IAddrBook** out) {
  return CreateAddressBook(AddressBookSettings{profile.contacts, profile.dialog}, flags, out);
}

HRESULT AddressBook::OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objectType,
                               LPUNKNOWN* object) {
  if (object == nullptr) return MAPI_E_INVALID_PARAMETER;
  *object = nullptr;
  // Both outputs are cleared before the other checks, so a failed call leaves null and 0 rather
  // than the caller's old values.
  if (objectType != nullptr) *objectType = 0;
  if (entryIdSize > 0 && entryId == nullptr) return MAPI_E_INVALID_PARAMETER;
  // Only the interface each entry is: a caller naming no interface gets it.
  if (iid != nullptr && !(*iid == IID_IUnknown)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  if ((flags & MAPI_MODIFY) != 0) return MAPI_E_NO_ACCESS;  // the contacts are read, never written
  try {
    // Kept in a named variable because `bytes` is only a view of it when the identifier is empty;
    // a temporary would leave that view dangling.
    const std::vector<uint8_t> root = MakeEntryId(EntryIdKind::Root, "");
    std::span<const uint8_t> bytes =
        entryIdSize == 0 ? std::span<const uint8_t>(root)
                         : std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(entryId), entryIdSize);
    std::optional<DecodedEntryId> decoded = DecodeEntryId(bytes);
    // An identifier that cannot be decoded is unknown; one that decodes but matches nothing is not
    // found, below.
    if (!decoded) return MAPI_E_UNKNOWN_ENTRYID;
    ULONG type = 0;
    *object = OpenedEntry(book_, *decoded, bytes, type);
    if (*object == nullptr) return MAPI_E_NOT_FOUND;
    if (objectType != nullptr) *objectType = type;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
}

HRESULT AddressBook::ResolveName(ULONG_PTR uiParam, ULONG flags, LPSTR, LPADRLIST list) {
  if (list == nullptr) return MAPI_E_INVALID_PARAMETER;
  // bad_alloc is itself a std::exception, so its handler stands first; otherwise lack of memory
  // would be reported as MAPI_E_CALL_FAILED.
  try {
    return resolveName(uiParam, flags, list);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  } catch (const std::exception& error) {
    // Nothing may leave a MAPI method as an exception.
    std::cerr << "mapi32: the address book failed: " << error.what() << "\n";
    return MAPI_E_CALL_FAILED;
  }
}

// `list` must point somewhere, but `*list` may be null, which address takes as a list without
// recipients. On success `*list` can be a new list, the old one having been freed.
HRESULT AddressBook::Address(ULONG_PTR* uiParam, LPADRPARM parameters, LPADRLIST* list) {
  if (parameters == nullptr || list == nullptr) return MAPI_E_INVALID_PARAMETER;
  try {
    return address(uiParam, *parameters, list);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  } catch (const std::exception& error) {
    // Nothing may leave a MAPI method as an exception.
    std::cerr << "mapi32: the address book failed: " << error.what() << "\n";
    return MAPI_E_CALL_FAILED;
  }
}

// Both callers turn an empty result into MAPI_E_USER_CANCEL, whatever its cause; only the messages
// written here tell the causes apart.
std::optional<std::vector<AnsweredWell>> AddressBook::runDialog(const DialogRequest& request) const {
  if (!dialogsAllowed_) {
    AppendStatusLine("dialog", 0, "the caller asked for no dialogs (AB_NO_DIALOG)");
    return std::nullopt;
  }
  // The first argument is the program to run, so a list that starts with an empty string counts as
  // no helper.
  if (dialog_.empty() || dialog_.front().empty()) {
    std::cerr << "mapi32: no dialog helper is set (the profile's dialog); the dialog cannot be shown\n";
    AppendStatusLine("dialog", 0, "no dialog helper is set (the profile's dialog)");
    return std::nullopt;
  }
  // Why a dialog was not shown goes to standard error and to the status file;
  // a person's own cancel leaves no warning and is told as a cancel.
  std::ostringstream warnings;
  std::optional<nlohmann::json> answer = RunDialogHelper(dialog_, RequestJson(request), warnings);
  if (const std::string why = warnings.str(); !why.empty()) {
    std::cerr << why;
    // The status file takes one line, so it gets the first warning without its 8-character prefix:
    // "mapi32: a" followed by "mapi32: b" is written as "a". Without a line break, substr keeps
    // the whole text.
    std::string line = why.substr(0, why.find('\n'));
    if (line.rfind("mapi32: ", 0) == 0) line.erase(0, 8);
    AppendStatusLine("dialog", 0, line);
  }
  if (!answer) return std::nullopt;
  std::string why;
  // resolveName pairs the answer with its names by well and recipient position, so an answer of
  // another shape must not get past this point.
  std::optional<std::vector<AnsweredWell>> wells = ReadDialogAnswer(*answer, request, why);
  if (!wells) std::cerr << "mapi32: the dialog helper's answer is not of the expected shape: " << why << "\n";
  return wells;
}

std::optional<PropertyRow> AddressBook::rowOfAnswer(
    const AnsweredRecipient& answered, const std::vector<std::pair<std::string, PropertyRow>>& known) const {
  if (answered.id.empty()) return OneOffRow({answered.name, answered.address});
  // Looked up before the book, so a recipient already in the list keeps the properties it came
  // with, even if the book lacks it. Identifiers are compared as text, and the first of two equal
  // ones wins.
  for (const auto& [id, row] : known) {
    if (id == answered.id) return row;
  }
  std::optional<std::vector<uint8_t>> bytes = FromHexText(answered.id);
  if (!bytes) return std::nullopt;
  if (std::optional<size_t> index = book_.find(*bytes)) {
    // One refused recipient makes the callers give up the whole answer, so no list is changed in
    // part.
    if (book_.entries()[*index].isAddressable()) return EntryRow(book_, *index);
    std::cerr << "mapi32: the dialog helper chose an entry without a mail address: " << answered.id << "\n";
    return std::nullopt;
  }
  if (std::optional<OneOffRecipient> oneOff = DecodeOneOffEntryId(*bytes)) return OneOffRow(*oneOff);
  std::cerr << "mapi32: the dialog helper chose an entry the address book does not have: " << answered.id << "\n";
  return std::nullopt;
}

}  // namespace postern::provider
