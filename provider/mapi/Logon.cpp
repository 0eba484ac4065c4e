#include "provider/mapi/Logon.h"

#include <string>

#include "mapi/Flags.h"
#include "provider/mapi/Initialization.h"
#include "provider/mapi/Session.h"
#include "provider/mapi/Utf.h"
#include "provider/profile/Profile.h"

namespace postern::provider {

HRESULT LogonEx(ULONG_PTR, LPSTR profileName, LPSTR, FLAGS flags, LPMAPISESSION* session) {
  if (session == nullptr) return MAPI_E_INVALID_PARAMETER;
  *session = nullptr;
  if (!Initialized()) return MAPI_E_NOT_INITIALIZED;
  try {
    ProfileSet profiles;
    if (!LoadProfiles(profiles)) return MAPI_E_CALL_FAILED;
    std::string name;
    if (profileName != nullptr) {
      name = (flags & MAPI_UNICODE) != 0 ? Utf16ToUtf8(reinterpret_cast<const char16_t*>(profileName)) : profileName;
    }
    const Profile* chosen = nullptr;
    if ((flags & MAPI_USE_DEFAULT) != 0 || name.empty()) {
      chosen = &profiles.defaultProfile();
    } else {
      chosen = profiles.find(name);
    }
    if (chosen == nullptr) return MAPI_E_LOGON_FAILED;
    *session = new Session(*chosen);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

}  // namespace postern::provider
