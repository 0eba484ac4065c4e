#include "provider/compose/ComposePresets.h"

namespace postern::provider {
namespace {

using Escape = PlaceholderEscape;

// A terminal mail program runs in the desktop's terminal (Debian's
// alternative), which takes the program and its arguments after -e.
ComposePreset terminalPreset(const std::string& name, std::vector<std::string> arguments) {
  std::vector<std::string> first{"x-terminal-emulator", "-e", name};
  first.insert(first.end(), arguments.begin(), arguments.end());
  return {name, {name}, 2, {{first}}};
}

// Claws Mail and Sylpheed: --compose with a mailto: URI, then --attach FILE…;
// the URI begins with "mailto:" and the files with '/', so neither is taken
// for an option.
ComposePreset composeAttachPreset(const std::string& name) {
  return {name, {name}, 0, {{{name, "--compose", "{mailto}"}}, {{"--attach", "{attachment}"}}}};
}

std::vector<ComposePreset> makePresets() {
  std::vector<ComposePreset> presets;
  // -compose takes key=value pairs split at commas; a quoted value ends at a
  // quote before a comma, so values are given unquoted, percent-encoded,
  // which it decodes. It splits the decoded attachment list at commas again:
  // the URIs' own commas are encoded once more inside it.
  presets.push_back({"thunderbird",
                     {"thunderbird", "thunderbird-bin", "icedove"},
                     0,
                     {{{"thunderbird", "-compose"}},
                      {{"to={to},cc={cc},bcc={bcc},subject={subject},body={body},attachment={attachments_uri}"},
                       Escape::UriComponent}}});
  presets.push_back({"evolution", {"evolution"}, 0, {{{"evolution", "{mailto_attach}"}}}});
  // KMail's options glue their values (--cc=…), so that no value can be read
  // as an option; the To addresses follow "--".
  presets.push_back({"kmail",
                     {"kmail"},
                     0,
                     {{{"kmail", "--composer"}},
                      {{"--subject={subject}"}, Escape::None, true},
                      {{"--cc={cc}"}, Escape::None, true},
                      {{"--bcc={bcc}"}, Escape::None, true},
                      {{"--body={body}"}, Escape::None, true},
                      {{"--attach={attachment}"}},
                      {{"--", "{to}"}, Escape::None, true}}});
  presets.push_back(composeAttachPreset("claws-mail"));
  presets.push_back(composeAttachPreset("sylpheed"));
  // Geary takes a mailto: URI and nothing else: no attachments.
  presets.push_back({"geary", {"geary"}, 0, {{{"geary", "{mailto}"}}}});
  presets.push_back(terminalPreset("neomutt", {"-H", "{draft}"}));
  presets.push_back(terminalPreset("mutt", {"-H", "{draft}"}));
  // aerc reads no draft file; it takes a mailto: URI without attachments.
  presets.push_back(terminalPreset("aerc", {"{mailto}"}));
  // xdg-email takes each value after its option, whatever it begins with.
  presets.push_back({std::string(kFallbackPreset),
                     {std::string(kFallbackPreset)},
                     0,
                     {{{"xdg-email", "--utf8"}},
                      {{"--cc", "{cc}"}, Escape::None, true},
                      {{"--bcc", "{bcc}"}, Escape::None, true},
                      {{"--subject", "{subject}"}, Escape::None, true},
                      {{"--body", "{body}"}, Escape::None, true},
                      {{"--attach", "{attachment}"}},
                      {{"--to", "{to}"}, Escape::None, true}}});
  return presets;
}

}  // namespace

const std::vector<ComposePreset>& ComposePresets() {
  static const std::vector<ComposePreset> presets = makePresets();
  return presets;
}

const ComposePreset* FindComposePreset(std::string_view name) {
  for (const ComposePreset& preset : ComposePresets()) {
    if (preset.name == name) return &preset;
  }
  return nullptr;
}

const ComposePreset* PresetForProgram(std::string_view program) {
  const size_t slash = program.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
  for (const ComposePreset& preset : ComposePresets()) {
    for (const std::string& known : preset.programs) {
      if (known == name) return &preset;
    }
  }
  return nullptr;
}

std::string ComposePresetNames() {
  std::string names = "\"" + std::string(kAutoPreset) + "\"";
  for (const ComposePreset& preset : ComposePresets()) names += ", \"" + preset.name + "\"";
  return names;
}

}  // namespace postern::provider
