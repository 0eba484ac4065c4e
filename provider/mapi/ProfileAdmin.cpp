/*
 * Lists the profiles as a MAPI table. AdminProfiles loads the set once and moves it into the
 * object it returns, and GetProfileTable builds a new table from that set at each call. A profile
 * changed later therefore shows only after another AdminProfiles call.
 */
#include "provider/mapi/ProfileAdmin.h"

#include <vector>

#include "mapi/Tags.h"
#include "provider/mapi/RowTable.h"
#include "provider/mapi/Unknown.h"
#include "provider/profile/Profile.h"

namespace postern::provider {
namespace {

class ProfileAdministration : public Unknown<IProfAdmin> {
 public:
  explicit ProfileAdministration(ProfileSet profiles) : profiles_(std::move(profiles)) {}

  HRESULT GetProfileTable(ULONG, LPMAPITABLE* table) override {
    if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    try {
      std::vector<PropertyRow> rows;
      for (const Profile& profile : profiles_.profiles) {
        // The default is marked by comparing names: with profiles a and b and the default name b,
        // the rows carry false and true.
        rows.push_back({PropertyValue::Text(PR_DISPLAY_NAME_A, profile.name),
                        PropertyValue::Boolean(PR_DEFAULT_PROFILE, profile.name == profiles_.defaultName)});
      }
      *table = new RowTable(std::move(rows));
    } catch (const std::bad_alloc&) {
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    return S_OK;
  }

 private:
  ProfileSet profiles_;
};

}  // namespace

HRESULT AdminProfiles(ULONG, LPPROFADMIN* profileAdmin) {
  if (profileAdmin == nullptr) return MAPI_E_INVALID_PARAMETER;
  *profileAdmin = nullptr;
  try {
    ProfileSet profiles;
    if (!LoadProfiles(profiles)) return MAPI_E_CALL_FAILED;
    *profileAdmin = new ProfileAdministration(std::move(profiles));
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

}  // namespace postern::provider
