// The desktop's mail program: the default handler of mailto: URIs by the XDG
// MIME applications rules (mimeapps.list in $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS
// and the applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS), as GIO
// looks it up. The folders are those of the process's environment when GIO
// first looks, and stay so for the process's life.
#pragma once

#include <optional>
#include <string>

namespace postern::provider {

struct MailProgram {
  // The desktop file's ID ("thunderbird.desktop").
  std::string desktopId;
  // Its Exec's program, a path or a name to look up in PATH.
  std::string executable;
};

// None when the desktop has no program for mailto: URIs.
std::optional<MailProgram> DefaultMailProgram();

}  // namespace postern::provider
