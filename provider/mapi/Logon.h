// MAPILogonEx: a session on the profile asked for, or on the default profile
// with MAPI_USE_DEFAULT or without a name. The profiles are read afresh at
// every logon, so that a changed profiles.toml counts from the next request.
#pragma once

#include "mapi/Interfaces.h"

namespace postern::provider {

// MAPI_E_NOT_INITIALIZED before MAPIInitialize; MAPI_E_CALL_FAILED when
// profiles.toml cannot be read (the loader says why on standard error);
// MAPI_E_LOGON_FAILED for a profile name that names none.
HRESULT LogonEx(ULONG_PTR uiParam, LPSTR profileName, LPSTR password, FLAGS flags, LPMAPISESSION* session);

}  // namespace postern::provider
