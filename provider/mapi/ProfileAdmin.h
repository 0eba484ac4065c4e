// MAPIAdminProfiles: an IProfAdmin over the user's profiles, read when it is
// made. Its profile table has a row per profile in the order of the file:
// PR_DISPLAY_NAME_A (the name) first, then PR_DEFAULT_PROFILE.
#pragma once

#include "mapi/Interfaces.h"

namespace postern::provider {

// MAPI_E_CALL_FAILED when profiles.toml cannot be read (the loader says why on
// standard error).
HRESULT AdminProfiles(ULONG flags, LPPROFADMIN* profileAdmin);

}  // namespace postern::provider
