// The user's mail profiles, read from profiles.toml: where each profile keeps
// its store and contacts, its From, its submit limit and the commands it runs
// (transport, compose form, dialog helper). Commands are argument vectors run
// without a shell. Paths are absolute, "~" already expanded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "provider/compose/ComposeSetting.h"

namespace postern::provider {

struct Profile {
  std::string name;
  // Maildir++ root of the message store (OpenProfileStore opens it).
  std::string store;
  // A .vcf file or a folder of them; empty when the profile has none.
  std::string contacts;
  // The From of composed mail as written in the file ("Name <a@b>"); empty: none.
  std::string from;
  // PR_MAX_SUBMIT_MESSAGE_SIZE in KiB; 0: no limit.
  uint32_t maxSubmitKb = 0;
  // How long the transport may take for one message, in seconds; 0: the
  // bound that grows with the message (TransportTimeLimit).
  uint32_t sendTimeoutSeconds = 0;
  // Empty when the profile has no such command.
  std::vector<std::string> send;
  ComposeSetting compose;
  std::vector<std::string> dialog;
};

struct ProfileSet {
  // In the order of the file.
  std::vector<Profile> profiles;
  // The default profile's name, always one of `profiles`.
  std::string defaultName;
  // The file read; empty for the embedded default profile.
  std::string source;

  // Null when there is no profile of that name (compared exactly).
  const Profile* find(std::string_view name) const;
  const Profile& defaultProfile() const;
};

// The largest max_submit_kb accepted: its size in bytes fits a signed 32-bit
// number, as PR_MAX_SUBMIT_MESSAGE_SIZE's users compute it.
constexpr uint32_t kMaxSubmitKbLimit = 2097151;

// The largest send_timeout accepted, in seconds (a day).
constexpr uint32_t kMaxSendTimeoutSeconds = 86400;

// $POSTERN_CONFIG when set and not empty, else
// ${XDG_CONFIG_HOME:-$HOME/.config}/postern/profiles.toml.
std::string ProfilesPath();

// The embedded profile "Postern" used when there is no file: its store at
// ${XDG_DATA_HOME:-$HOME/.local/share}/postern/Mail, its contacts the file
// contacts.vcf beside it when that exists, composing through the desktop's
// mail program ("auto"), no other commands.
ProfileSet EmbeddedProfiles();

// Reads the profiles of the file at `path`. On failure returns false with
// `error` as "FILE:LINE: what is wrong" (line 0 when the file as a whole is
// at fault, e.g. unreadable) and leaves `profiles` as it was.
bool ReadProfilesFile(const std::string& path, ProfileSet& profiles, std::string& error);
// The same for text already read from `path`, which only names it in errors;
// without `makeStores` the stores' folders are neither made nor checked.
bool ReadProfilesText(std::string_view text, const std::string& path, ProfileSet& profiles, std::string& error,
                      bool makeStores = true);

// The user's profiles: those of ProfilesPath() when that file exists, else
// the embedded ones. On failure the error goes to standard error as
// "postern: FILE:LINE: what is wrong" and the result is false; never the
// embedded profile in place of a bad file.
bool LoadProfiles(ProfileSet& profiles);

}  // namespace postern::provider
