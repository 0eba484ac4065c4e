// Any text as profiles.toml: it is read or refused with "FILE:LINE: what",
// and what is read is sound: at least one profile, the default one of them,
// absolute store paths, commands that name a program, a submit limit in range.
// Stores are not made, so that no input creates folders.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "provider/profile/Profile.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void CheckCommand(const std::vector<std::string>& command) { check(command.empty() || !command[0].empty()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  using namespace postern::provider;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ProfileSet profiles;
  std::string error;
  if (!ReadProfilesText(text, "profiles.toml", profiles, error, false)) {
    check(error.rfind("profiles.toml:", 0) == 0);
    check(profiles.profiles.empty());
    return 0;
  }
  check(!profiles.profiles.empty());
  check(profiles.find(profiles.defaultName) != nullptr);
  for (const Profile& profile : profiles.profiles) {
    check(!profile.name.empty());
    check(!profile.store.empty() && profile.store[0] == '/');
    check(profile.contacts.empty() || profile.contacts[0] == '/');
    check(profile.maxSubmitKb <= kMaxSubmitKbLimit);
    CheckCommand(profile.send);
    // A compose preset is a name, else the profile's own command.
    if (profile.compose.preset.empty()) CheckCommand(profile.compose.command);
    CheckCommand(profile.dialog);
  }
  return 0;
}
