// The entries of the script's "addressBook": what ResolveName matches names
// against, what OpenEntry opens and what the dialogs choose from (README.md).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "PropValues.h"

namespace testmapi {

// The script's entries, in order (an absent or malformed key gives none).
std::vector<Json> addressBookEntries();
// The values of an entry (its "values" row), held by the entry: callers look
// values up in it, so it must outlive their pointers.
const Row& entryValues(const Json& entry);
// The indexes of the entries that a name resolves to: those whose "match" (a
// text or a list of texts, by default the entry's PR_DISPLAY_NAME_A) equals it.
std::vector<size_t> entriesMatching(const std::string& name);
// The index of the entry whose PR_ENTRYID is `hex`, if any.
std::optional<size_t> entryWithId(const std::string& hex);
// The object type OpenEntry reports: "objectType", else PR_OBJECT_TYPE, else
// MAPI_DISTLIST when the entry has "members", else MAPI_MAILUSER.
ULONG entryObjectType(const Json& entry);
// The rows of a container's contents table: each of "members" is the index of
// another entry (its values are the row) or a row of its own.
Json memberRows(const Json& entry);

// A new allocateBuffer block of the row's values with PR_RECIPIENT_TYPE set to
// `recipientType` (added last) when one is given.
SCODE recipientValues(const Row& row, std::optional<LONG> recipientType, ULONG* count, LPSPropValue* values);

}  // namespace testmapi
