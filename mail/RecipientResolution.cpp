/*
 * Turns recipient texts into resolved address lists and such lists back into text. On the way
 * back, RecipientEntryToText and ExpandDistributionList call each other for nested lists, with the
 * depth and the path of open lists kept in the request context to end the recursion. An Exchange
 * address met there is looked up by ResolveExchangeAddressToSmtp, which sends the name through
 * ResolveRecipientLists again. Lists come from the context's allocator and go back through
 * FreeRecipientList, while texts handed to callers are malloc'ed.
 */
#include "mail/RecipientResolution.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/VDSafeAPIs.h"
#include "mail/DefaultStore.h"
#include "mail/MapiAllocator.h"
#include "mail/MapiObject.h"
#include "mail/PropertyLookup.h"
#include "mail/ScopedMapi.h"
#include "mapi/Flags.h"
#include "mapi/Tags.h"

namespace {

// Appends `addition` after a ";" when `text` already holds something.
void AppendSeparated(CEncodedString& text, const CEncodedString& addition) {
  if (!text.empty()) text.appendText(";");
  text.append(addition);
}

// A malloc'ed copy of the text's UTF-8 form; never null.
char* MallocUtf8Copy(CEncodedString& text) {
  char* copy = DuplicateNarrowText(text.asUtf8());
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

// Raises the expansion depth for one list and lowers it again on every return.
class ExpansionLevel {
 public:
  explicit ExpansionLevel(CMapiRequestContext& context) : context_(context) { ++context_.expansionDepth; }
  ~ExpansionLevel() { --context_.expansionDepth; }
  ExpansionLevel(const ExpansionLevel&) = delete;
  ExpansionLevel& operator=(const ExpansionLevel&) = delete;

 private:
  CMapiRequestContext& context_;
};

// Keeps a list's entry identifier on the expansion path while its members are read.
class OpenOnPath {
 public:
  OpenOnPath(CMapiRequestContext& context, std::vector<BYTE> identifier) : context_(context) {
    // If this throws, the object was never constructed and its destructor does not run, so pushes
    // and pops stay paired.
    context_.expansionPath.push_back(std::move(identifier));
  }
  ~OpenOnPath() { context_.expansionPath.pop_back(); }
  OpenOnPath(const OpenOnPath&) = delete;
  OpenOnPath& operator=(const OpenOnPath&) = delete;

 private:
  CMapiRequestContext& context_;
};

// Frees the list on every way out of a function, exceptions included; a list that was never set is
// null and is skipped. The allocator is borrowed and must outlive this object.
struct OwnedRecipientList {
  explicit OwnedRecipientList(WabOrMapiAllocator* owner) : allocator(owner) {}
  ~OwnedRecipientList() { FreeRecipientList(list, allocator); }
  OwnedRecipientList(const OwnedRecipientList&) = delete;
  OwnedRecipientList& operator=(const OwnedRecipientList&) = delete;
  WabOrMapiAllocator* allocator;
  LPADRLIST list = nullptr;
};

}  // namespace

LPADRLIST ResolveRecipientLists(RecipientSlot to, RecipientSlot cc, RecipientSlot bcc, CMapiRequestContext& context,
                                LPADRBOOK addressBook, ULONG_PTR parentWindow, bool showDialog) {
  LPADRLIST list = BuildRecipientList(to, cc, bcc, context);
  // With no slot given, the status is still what it was before the call, so callers test the
  // pointer and not the status.
  if (list == nullptr) return nullptr;
  if (addressBook == nullptr) {
    context.status = MAPI_E_INVALID_PARAMETER;
  } else {
    context.status = addressBook->ResolveName(parentWindow, showDialog ? MAPI_DIALOG : 0, nullptr, list);
    // Names that cannot be resolved silently are offered to the user after all.
    if (context.status < 0 && !showDialog) {
      context.status = addressBook->ResolveName(parentWindow, MAPI_DIALOG, nullptr, list);
    }
  }
  if (context.status < 0) {
    // The caller gets a list only when resolution succeeded; after a failure or a cancelled dialog
    // nothing is left for it to free.
    FreeRecipientList(list, context.allocator);
    return nullptr;
  }
  return list;
}

void RecipientListToText(CMapiRequestContext& context, LPADRBOOK addressBook, LPADRLIST list, char** toOut,
                         char** ccOut, char** bccOut) {
  // The three outputs are left untouched here, so the caller has to set them beforehand.
  if (list == nullptr) return;
  CEncodedString texts[3];  // MAPI_TO, MAPI_CC, MAPI_BCC
  for (ULONG i = 0; i < list->cEntries; ++i) {
    CEncodedString entryText;
    // The types MAPI_TO, MAPI_CC and MAPI_BCC are 1, 2 and 3, so a cc entry lands in texts[1]. The
    // unused entries at the end of a built list have no values, give -1 and are skipped.
    const LONG type = RecipientEntryToText(list->aEntries[i], context, addressBook, entryText);
    if (type < static_cast<LONG>(MAPI_TO) || type > static_cast<LONG>(MAPI_BCC)) continue;
    CEncodedString& target = texts[type - 1];
    // The separator goes in even for an entry without text.
    if (!target.empty()) target.appendText(";");
    // With "a" in the target, an entry without text makes it "a;" and a following "b" makes it
    // "a;;b". An empty entry at the very start leaves no trace.
    target.append(entryText);
  }
  char** outs[3] = {toOut, ccOut, bccOut};
  for (int k = 0; k < 3; ++k) {
    // A wanted output gets a copy even when its text is empty; the caller releases it with free.
    if (outs[k] != nullptr) *outs[k] = MallocUtf8Copy(texts[k]);
  }
}

LONG RecipientEntryToText(const ADRENTRY& entry, CMapiRequestContext& context, LPADRBOOK addressBook,
                          CEncodedString& text) {
  LONG type = -1;
  LONG objectType = -1;
  const char* displayName = nullptr;
  const char* addressType = nullptr;
  const char* emailAddress = nullptr;
  if (entry.rgPropVals != nullptr) {
    for (ULONG i = 0; i < entry.cValues; ++i) {
      const SPropValue& value = entry.rgPropVals[i];
      // A property MAPI could not supply carries an error type in its tag, matches no case and
      // leaves its variable unset. If a tag occurs twice, the later value wins.
      switch (value.ulPropTag) {
        case PR_RECIPIENT_TYPE:
          type = value.Value.l;
          break;
        case PR_OBJECT_TYPE:
          objectType = value.Value.l;
          break;
        case PR_DISPLAY_NAME_A:
          displayName = value.Value.lpszA;
          break;
        case PR_ADDRTYPE_A:
          addressType = value.Value.lpszA;
          break;
        case PR_EMAIL_ADDRESS_A:
          emailAddress = value.Value.lpszA;
          break;
        default:
          break;
      }
    }
  }

  // A list is replaced by its members and its own name is not used; one that cannot be opened adds
  // nothing. Members "b;c" after "a" give "a;b;c".
  if (objectType == static_cast<LONG>(MAPI_DISTLIST)) {
    CEncodedString members;
    ExpandDistributionList(context, addressBook, entry, members);
    if (!members.empty()) AppendSeparated(text, members);
    return type;
  }

  // The display name is the fallback. An SMTP entry uses its e-mail address instead, and adds
  // nothing if that is null; an EX entry keeps the display name when the lookup finds no SMTP
  // address.
  const char* chosen = displayName;
  char* internetAddress = nullptr;
  if (addressType != nullptr && std::strcmp(addressType, "SMTP") == 0) {
    chosen = emailAddress;
  } else if (addressType != nullptr && std::strcmp(addressType, "EX") == 0) {
    const char* exchangeName = emailAddress != nullptr ? emailAddress : displayName;
    if (exchangeName != nullptr && ResolveExchangeAddressToSmtp(exchangeName, context, &internetAddress) == 1) {
      chosen = internetAddress;
    }
  }
  if (chosen != nullptr) AppendSeparated(text, CEncodedString(chosen));
  // Freed only after the append, because `chosen` may point to it; it is null if no lookup
  // succeeded.
  std::free(internetAddress);
  return type;
}

void ExpandDistributionList(CMapiRequestContext& context, LPADRBOOK addressBook, const ADRENTRY& entry,
                            CEncodedString& members) {
  // Tested before the depth is raised, so this return has nothing to lower. A list met at the
  // limit is dropped without a status.
  if (context.expansionDepth >= kMaxExpansionDepth) return;
  ExpansionLevel level(context);

  const SPropValue* entryId = FindProperty(entry.rgPropVals, entry.cValues, PR_ENTRYID);
  if (entryId == nullptr || addressBook == nullptr) return;
  const BYTE* idBytes = entryId->Value.bin.lpb;
  // The path needs bytes of its own to compare by content; a null pointer gives an empty
  // identifier, whatever length comes with it.
  std::vector<BYTE> identifier(idBytes, idBytes != nullptr ? idBytes + entryId->Value.bin.cb : idBytes);
  // A list that is already being expanded further up would only repeat itself
  // at every level down to the limit.
  if (std::find(context.expansionPath.begin(), context.expansionPath.end(), identifier) !=
      context.expansionPath.end()) {
    return;
  }

  ULONG objectType = 0;
  ScopedInterface<IUnknown> object;
  if (addressBook->OpenEntry(entryId->Value.bin.cb, reinterpret_cast<LPENTRYID>(entryId->Value.bin.lpb), nullptr, 0,
                             &objectType, object.out()) < 0 ||
      !object) {
    return;
  }
  // The cast below is valid only for a distribution list, and the entry identifier alone does not
  // prove that this is one.
  if (objectType != MAPI_DISTLIST) return;
  auto* list = static_cast<IDistList*>(object.get());
  ScopedInterface<IMAPITable> table;
  if (list->GetContentsTable(0, table.out()) < 0 || !table) return;

  // If A holds B and B holds A, the path is A, then A and B, and the second A is turned away. If A
  // holds B twice, B is expanded twice, since it leaves the path after each reading.
  OpenOnPath open(context, std::move(identifier));
  for (;;) {
    ScopedBuffer<SRowSet> rows(context.allocator);
    // A failure to read rows ends the expansion quietly: members gathered so far stay, and the
    // result is not put into context.status.
    if (table->QueryRows(kExpansionBatchRows, 0, rows.out()) < 0 || !rows) break;
    for (ULONG i = 0; i < rows->cRows; ++i) {
      // A member's own recipient type is not used; a member list expands in turn.
      const ADRENTRY member{0, rows->aRow[i].cValues, rows->aRow[i].lpProps};
      RecipientEntryToText(member, context, addressBook, members);
    }
    // A batch smaller than requested does not mean the end of the table; an empty one does.
    if (rows->cRows == 0) break;
  }
}

// Gets the address by making the name a recipient of a scratch message in the default store's
// deleted items folder and reading PR_SMTP_ADDRESS_A back from its recipient table. The message is
// never saved, so it does not stay in the folder. Returns 1 with a malloc'ed address, or 0 with
// `smtpOut` unset.
int ResolveExchangeAddressToSmtp(const char* name, CMapiRequestContext& context, char** smtpOut) {
  const ULONG_PTR parentWindow = ReadParentWindow(context.request);
  if (context.mapiObject == nullptr || !context.mapiObject->hasAvailabilityEntryPoints()) {
    context.status = MAPI_E_NO_SUPPORT;
    return 0;
  }
  if (context.session == nullptr || name == nullptr || smtpOut == nullptr) return 0;

  // Declared in the order of acquisition, so that they are released in the
  // reverse one: the list first, the stores table last.
  ScopedInterface<IMAPITable> storesTable;
  ScopedBuffer<SRowSet> storeRow(context.allocator);
  ScopedInterface<IMsgStore> store;
  ScopedBuffer<SPropValue> wastebasket(context.allocator);
  ScopedInterface<IMAPIFolder> folder;
  ScopedInterface<IMessage> message;
  ScopedInterface<IAddrBook> addressBook;
  // The list points into the copy of the name, so the copy goes after it.
  std::unique_ptr<char, decltype(&std::free)> nameCopy(nullptr, &std::free);
  OwnedRecipientList list(context.allocator);
  int found = 0;

  // Each early return leaves `found` at 0 and the failing step's result in the status; what was
  // opened by then is released by the holders outside.
  auto lookUp = [&]() {
    context.status = context.session->GetMsgStoresTable(0, storesTable.out());
    if (context.status < 0 || !storesTable) return;
    DefaultStoreColumns columns;
    context.status = storesTable->SetColumns(columns.get(), 0);
    if (context.status < 0) return;
    *storeRow.out() = QueryDefaultStoreRow(storesTable.get(), context);
    if (context.status < 0 || !storeRow || storeRow->cRows == 0) return;
    const SBinary* storeId = StoreEntryId(storeRow->aRow[0]);
    context.status = context.session->OpenMsgStore(
        parentWindow, storeId != nullptr ? storeId->cb : 0,
        storeId != nullptr ? reinterpret_cast<LPENTRYID>(storeId->lpb) : nullptr, nullptr, MDB_WRITE, store.out());
    if (context.status < 0 || !store) return;

    SizedSPropTagArray<1> wastebasketTag{1, {PR_IPM_WASTEBASKET_ENTRYID}};
    ULONG count = 0;
    context.status = store->GetProps(wastebasketTag.get(), 0, &count, wastebasket.out());
    // MAPI_W_ERRORS_RETURNED is a warning and passes the test for negative values, but the value
    // then holds an error code where the entry identifier should be.
    if (context.status < 0 || context.status == MAPI_W_ERRORS_RETURNED || count != 1 || !wastebasket) return;
    ULONG objectType = 0;
    // Received in a raw pointer and handed to `folder` before the status is tested, so that a
    // returned object is released in either case.
    LPUNKNOWN opened = nullptr;
    context.status =
        store->OpenEntry(wastebasket->Value.bin.cb, reinterpret_cast<LPENTRYID>(wastebasket->Value.bin.lpb), nullptr,
                         MAPI_BEST_ACCESS, &objectType, &opened);
    *folder.out() = static_cast<IMAPIFolder*>(opened);
    if (context.status < 0 || !folder) return;
    context.status = folder->CreateMessage(nullptr, 0, message.out());
    if (context.status < 0 || !message) return;
    context.status =
        context.session->OpenAddressBook(0, nullptr, context.silent != 0 ? AB_NO_DIALOG : 0, addressBook.out());
    if (context.status < 0 || !addressBook) return;

    // The name is the entry's own value; the list is built from a copy, which it cuts.
    nameCopy.reset(DuplicateNarrowText(name));
    if (!nameCopy) throw std::bad_alloc();
    // The name goes in as the only slot, and `true` asks for the dialog in the first and only
    // ResolveName call.
    list.list = ResolveRecipientLists(nameCopy.get(), std::nullopt, std::nullopt, context, addressBook.get(),
                                      parentWindow, true);
    if (list.list == nullptr) return;
    context.status = message->ModifyRecipients(MODRECIP_ADD, list.list);
    if (context.status < 0) return;
    ScopedInterface<IMAPITable> recipients;
    context.status = message->GetRecipientTable(0, recipients.out());
    if (context.status < 0 || !recipients) return;
    ScopedBuffer<SRowSet> rows(context.allocator);
    context.status = recipients->QueryRows(1, 0, rows.out());
    // One row is read even if separators inside the name made several recipients of it.
    if (context.status < 0 || !rows || rows->cRows != 1) return;
    // The value belongs to `rows`, which ends with this lambda, so the address is copied out. A
    // missing address returns 0 although the status reports success, so callers go by the return
    // value.
    const SPropValue* smtp = FindProperty(rows->aRow[0].lpProps, rows->aRow[0].cValues, PR_SMTP_ADDRESS_A);
    if (smtp == nullptr || smtp->Value.lpszA == nullptr) return;
    *smtpOut = DuplicateNarrowText(smtp->Value.lpszA);
    if (*smtpOut == nullptr) throw std::bad_alloc();
    found = 1;
  };

  lookUp();
  return found;
}

void FreeRecipientList(LPADRLIST list, WabOrMapiAllocator* allocator) {
  if (list == nullptr || allocator == nullptr) return;
  // Each entry's values are a block of their own and must go before the list block that points to
  // them. Entries without values are skipped, and the recipient texts stay with the caller.
  for (ULONG i = 0; i < list->cEntries; ++i) {
    if (list->aEntries[i].rgPropVals != nullptr) allocator->freeBuffer(list->aEntries[i].rgPropVals);
  }
  allocator->freeBuffer(list);
}
