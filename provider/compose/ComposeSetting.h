// A profile's `compose`: a preset's name ("auto", "thunderbird", …) or a
// command of its own, an argument vector whose placeholders are filled in for
// each message (ComposeTemplate.h). Neither: the draft waits in Drafts.
#pragma once

#include <string>
#include <vector>

namespace postern::provider {

struct ComposeSetting {
  // A name of ComposePresets.h; empty when the profile gives a command.
  std::string preset;
  std::vector<std::string> command;

  bool empty() const { return preset.empty() && command.empty(); }
};

}  // namespace postern::provider
