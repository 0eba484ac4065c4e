/*
 * Finds profiles by exact name, the first match winning; the loading functions supply none.
 */
#include "provider/store/Profile.h"

namespace postern::provider {

const Profile* ProfileSet::find(std::string_view name) const {
  for (const Profile& profile : profiles) {
    // Points into the set itself, so it must not outlive it.
    if (profile.name == name) return &profile;
  }
  return nullptr;
}

const Profile& ProfileSet::defaultProfile() const {
  const Profile* found = find(defaultName);
  // An unmatched defaultName falls back to the first profile; profiles must not be empty.
  return found != nullptr ? *found : profiles.front();
}

std::string ProfilesPath() { return {}; }
ProfileSet EmbeddedProfiles() { return {}; }
bool ReadProfilesFile(const std::string&, ProfileSet&, std::string& error) {
  error = "not yet";
  return false;
}
bool LoadProfiles(ProfileSet&) { return false; }

}  // namespace postern::provider
