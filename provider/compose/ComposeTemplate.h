// A compose command as a template: groups of arguments whose placeholders are
// filled in for one message. Placeholders are replaced wherever they stand in
// an argument:
//   {draft}            the saved draft's path
//   {to} {cc} {bcc}    the addresses, comma-joined
//   {subject} {body}   the texts as they are
//   {body_file}        a private file holding the body
//   {attachment}       one extracted attachment: its group is repeated for
//                      each attachment, and left out when there is none
//   {attachments_uri}  the attachments as file:// URIs, comma-joined
//   {mailto}           an RFC 6068 mailto: URI of recipients, subject and body
//   {mailto_attach}    the same with an attach= field per attachment
// Other text in braces stays as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace postern::provider {

struct ComposeValues {
  std::string draft;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::string body;
  std::string bodyFile;
  // The extracted files, in the message's order.
  std::vector<std::string> attachments;
};

enum class PlaceholderEscape {
  // The value as it is: each argument reaches the program whole (no shell).
  None,
  // Percent-encoded, for a program that decodes key=value,… lists itself
  // (Thunderbird's -compose), so that no comma or quote of a value ends it.
  UriComponent,
};

struct ComposeGroup {
  std::vector<std::string> arguments;
  PlaceholderEscape escape = PlaceholderEscape::None;
  // Left out when every placeholder in it is empty: an option and its value
  // that the program would refuse empty ("--cc", "").
  bool onlyWhenGiven = false;
};

using ComposeTemplate = std::vector<ComposeGroup>;

// A profile's own command: each argument a group of its own, as written.
ComposeTemplate CommandTemplate(const std::vector<std::string>& command);

// The argument vector for `values`.
std::vector<std::string> ExpandCompose(const ComposeTemplate& command, const ComposeValues& values);

// Whether any argument holds `placeholder` ("{draft}").
bool UsesPlaceholder(const ComposeTemplate& command, std::string_view placeholder);

// Whether the command hands the program the attachments in any form.
bool TakesAttachments(const ComposeTemplate& command);

// The placeholder ("{subject}") of the first argument that is a placeholder of
// the mail's own text ({to} {cc} {bcc} {subject} {body}) alone, comes before
// any "--" argument and would begin with '-', which the program could take
// for an option; empty when there is none. The presets glue such values to
// their options or follow "--"; a command of the profile's own is refused
// rather than run with it.
std::string OptionLikePlaceholder(const ComposeTemplate& command, const ComposeValues& values);

}  // namespace postern::provider
