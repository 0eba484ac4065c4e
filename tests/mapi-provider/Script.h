// The test's script: the JSON file that POSTERN_TEST_MAPI_SCRIPT names (see
// README.md). It is read when the first MAPIInitialize (or MAPIAdminProfiles)
// of a quiet provider needs it, and kept until no initialisation is active.
#pragma once

#include <optional>
#include <string>

#include "CallLog.h"
#include "mapi/Types.h"

namespace testmapi {

// A number of the script: JSON numbers (negative or unsigned), booleans, or
// text in C notation ("0x80040102").
int64_t jsonNumber(const Json& value);

// Reads the script again (an unset variable or unreadable file gives {}).
void reloadScript();
// A copy of the current script.
Json script();
// Entry `key` of the script, or null.
Json scriptValue(const std::string& key);

// The result scripted for `call` ("results" entry: a number, or a list used one
// element per call with the last repeating), or `fallback`.
HRESULT scriptedResult(const std::string& call, HRESULT fallback);

}  // namespace testmapi
