// The compose commands of the mail programs in Debian, each in the form that
// program takes a whole mail with its attachments, chosen by `compose =
// "NAME"` or, through the desktop's default mailto: handler, by "auto".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "provider/compose/ComposeTemplate.h"

namespace postern::provider {

struct ComposePreset {
  std::string name;
  // The names its program goes by in a desktop file's Exec, for "auto".
  std::vector<std::string> programs;
  // The argument of the first group that is the program itself ("auto" puts
  // the desktop file's own there); the others are fixed (a terminal, "-e").
  size_t programArgument = 0;
  ComposeTemplate command;
};

// "auto": the desktop's mail program, found when a mail is composed.
inline constexpr std::string_view kAutoPreset = "auto";
// Where no preset fits the desktop's mail program.
inline constexpr std::string_view kFallbackPreset = "xdg-email";

const std::vector<ComposePreset>& ComposePresets();

// Null when there is no preset of that name.
const ComposePreset* FindComposePreset(std::string_view name);

// The preset of the program a desktop file runs (its Exec's first word, a
// path or a name); null when none fits.
const ComposePreset* PresetForProgram(std::string_view program);

// "auto", then every preset's name, quoted and comma-separated (for errors).
std::string ComposePresetNames();

}  // namespace postern::provider
