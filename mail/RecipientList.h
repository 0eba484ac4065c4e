// Recipient texts into MAPI address lists. A request carries its recipients as
// up to three texts (to, cc, bcc), each naming several recipients separated by
// semicolons, line feeds and, unless the user turned it off, commas. The texts
// become one ADRLIST of unresolved entries, ready for the address book.
#pragma once

#include <optional>

#include "mail/MapiRequestContext.h"
#include "mapi/Types.h"

// One recipient slot of a call: std::nullopt when the caller omits the slot,
// otherwise its narrow, zero-terminated text or null (a slot without text).
// Building cuts the text in place: every separator that ends a recipient becomes
// a terminator, and the list points into the text, so the caller keeps it alive
// and unchanged while the list is in use.
using RecipientSlot = std::optional<char*>;

// A boolean value under the Sendmail key of the product the broker belongs to
// (the Lite product's key when the broker's own path holds "\Lite\"). Any
// non-zero REG_DWORD is true; a missing key or value, or another type, gives
// `defaultValue`. Read from the registry at every call, never cached.
bool ReadSendmailBoolSetting(const char16_t* valueName, bool defaultValue);

// The name of the setting that keeps the comma from separating recipients.
inline constexpr const char16_t kRemoveCommaDelimiterValue[] = u"bRemoveCommaDelimiter";

// The unresolved list of the given slots, all to recipients first, then cc,
// then bcc. A separator inside a double-quoted string (where \" is a quote)
// or between '<' and the next '>' does not end a recipient, so that
// "\"Doe, Jane\" <jane@example.org>" is one; a quote or '<' that never closes
// protects nothing. Each entry has two values in a block of its own: PR_DISPLAY_NAME_A
// pointing into the caller's text and PR_RECIPIENT_TYPE. cEntries is an upper
// bound (one per given text plus one per separator), not the number found: the
// entries past the last recipient have no values. An entry whose value block
// could not be allocated has none either. Every allocation's result goes into
// context.status. Null when no slot is given (status untouched) or the list
// block cannot be allocated. The caller frees the list with FreeRecipientList.
LPADRLIST BuildRecipientList(RecipientSlot to, RecipientSlot cc, RecipientSlot bcc, CMapiRequestContext& context);
