/*
 * Turns a logon request into a Session on one profile. The arguments are checked first, then the
 * profile set is loaded, the name is brought to UTF-8 if it came as UTF-16, and the profile is
 * picked by default or by name. Each failure comes back as a MAPI code with the caller's session
 * pointer left null.
 */
#include "provider/mapi/Logon.h"

#include <optional>
#include <string>

#include "mapi/Flags.h"
#include "provider/mapi/Initialization.h"
#include "provider/mapi/Session.h"
#include "provider/profile/Profile.h"
#include "text/Utf.h"

namespace postern::provider {

HRESULT LogonEx(ULONG_PTR, LPSTR profileName, LPSTR, FLAGS flags, LPMAPISESSION* session) {
  if (session == nullptr) return MAPI_E_INVALID_PARAMETER;
  *session = nullptr;
  if (!Initialized()) return MAPI_E_NOT_INITIALIZED;
  try {
    ProfileSet profiles;
    if (!LoadProfiles(profiles)) return MAPI_E_CALL_FAILED;
    std::string name;
    if (profileName != nullptr && (flags & MAPI_UNICODE) != 0) {
      // A name that is not well-formed UTF-16 names no profile; nor is it the
      // empty name, which asks for the default one.
      std::optional<std::string> converted = postern::text::Utf16ToUtf8(reinterpret_cast<const char16_t*>(profileName));
      // With MAPI_USE_DEFAULT the name is not looked at, so a failed conversion does no harm there
      // and passes on as an empty name.
      if (!converted && (flags & MAPI_USE_DEFAULT) == 0) return MAPI_E_LOGON_FAILED;
      name = converted.value_or(std::string());
    } else if (profileName != nullptr) {
      name = profileName;
    }
    const Profile* chosen = nullptr;
    if ((flags & MAPI_USE_DEFAULT) != 0 || name.empty()) {
      chosen = &profiles.defaultProfile();
    } else {
      chosen = profiles.find(name);
    }
    // Only the lookup by name can leave this null, as the default is taken by address.
    if (chosen == nullptr) return MAPI_E_LOGON_FAILED;
    *session = new Session(*chosen);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

}  // namespace postern::provider
