// Recipients through the MAPI address book: texts into resolved address lists,
// with or without the address book's resolve dialog, and resolved lists back
// into texts, one per recipient type, giving for each recipient the address a
// mail program would use: the e-mail address of internet recipients, the
// internet address of Exchange recipients (looked up through a temporary
// message that is never saved) and the members of distribution lists.
#pragma once

#include "foundation/EncodedString.h"
#include "mail/MapiRequestContext.h"
#include "mail/RecipientList.h"
#include "mapi/Interfaces.h"

class WabOrMapiAllocator;

// Distribution lists nest at most this deep; a list below contributes nothing.
constexpr int32_t kMaxExpansionDepth = 25;
// Rows read from a list's contents table at a time.
constexpr LONG kExpansionBatchRows = 100;

// Builds the list of the slots (BuildRecipientList) and resolves it in place
// with IAddrBook::ResolveName, with MAPI_DIALOG when showDialog is set. When a
// resolution without the dialog fails, it is tried once more with the dialog.
// The last result is in context.status. Null when nothing was built or the
// resolution failed (the built list is then freed); otherwise the caller frees
// the list with FreeRecipientList. The slots' texts are cut in place.
LPADRLIST ResolveRecipientLists(RecipientSlot to, RecipientSlot cc, RecipientSlot bcc, CMapiRequestContext& context,
                                LPADRBOOK addressBook, ULONG_PTR parentWindow, bool showDialog);

// The texts of a resolved list, one per recipient type, entries joined by ";"
// (an entry that yields no text still adds its ";" after earlier ones); entries
// of no known type are left out. Each out argument given (not null) receives a
// new malloc'ed UTF-8 text, never null, which the caller frees with free; what
// it held before stays the caller's. A null list leaves the out arguments alone.
void RecipientListToText(CMapiRequestContext& context, LPADRBOOK addressBook, LPADRLIST list, char** toOut,
                         char** ccOut, char** bccOut);

// Appends the entry's text to `text` (after a ";" when `text` is not empty and
// the entry yields one) and returns its PR_RECIPIENT_TYPE, or -1 when it has
// none. A distribution list gives its members; "SMTP" recipients their e-mail
// address; "EX" recipients their internet address, or their display name when
// it cannot be found; all others their display name.
LONG RecipientEntryToText(const ADRENTRY& entry, CMapiRequestContext& context, LPADRBOOK addressBook,
                          CEncodedString& text);

// Appends the member texts of a distribution-list entry to `members`, nested
// lists expanded in turn down to kMaxExpansionDepth. A member that is a list
// already being expanded further up (the same entry identifier) contributes
// nothing, so lists that contain each other end. Results of the MAPI calls made
// here are not stored in context.status.
void ExpandDistributionList(CMapiRequestContext& context, LPADRBOOK addressBook, const ADRENTRY& entry,
                            CEncodedString& members);

// Finds the internet address of an Exchange recipient by adding `name` to a
// message in the default store's deleted-items folder and reading its recipient
// row's PR_SMTP_ADDRESS_A; the message is released without being saved. Returns
// 1 and a malloc'ed copy in *smtpOut (freed with free), or 0. `name` itself is
// not changed. Each MAPI result goes into context.status.
int ResolveExchangeAddressToSmtp(const char* name, CMapiRequestContext& context, char** smtpOut);

// Frees every entry's values, then the list, through the allocator. Null is ignored.
void FreeRecipientList(LPADRLIST list, WabOrMapiAllocator* allocator);
