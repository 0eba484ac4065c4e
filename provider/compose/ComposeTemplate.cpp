/*
 * Fills a compose template with one message's values to make the argument vector of a mail
 * program. ExpandCompose takes the groups in order, a group with {attachment} once per attachment
 * and another once, and appendGroup fills its arguments through expanded, which asks valueOf for
 * the text behind each name in braces. Every argument stays a separate string from template to
 * result, so spaces in a value never split it. The remaining functions examine a template for the
 * placeholders it holds.
 */
#include "provider/compose/ComposeTemplate.h"

#include <optional>

#include "provider/compose/MailtoUri.h"

namespace postern::provider {
namespace {

constexpr std::string_view kAttachment = "{attachment}";

std::string commaJoined(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += ',';
    joined += item;
  }
  return joined;
}

MailtoFields mailtoFields(const ComposeValues& values, bool withAttachments) {
  MailtoFields fields{values.to, values.cc, values.bcc, values.subject, values.body, {}};
  if (withAttachments) fields.attach = values.attachments;
  return fields;
}

// The value of `{name}`, or none when `name` is no placeholder; `attachment`
// stands for {attachment}.
std::optional<std::string> valueOf(std::string_view name, const ComposeValues& values, const std::string& attachment) {
  if (name == "draft") return values.draft;
  if (name == "to") return commaJoined(values.to);
  if (name == "cc") return commaJoined(values.cc);
  if (name == "bcc") return commaJoined(values.bcc);
  if (name == "subject") return values.subject;
  if (name == "body") return values.body;
  if (name == "body_file") return values.bodyFile;
  if (name == "attachment") return attachment;
  if (name == "attachments_uri") {
    std::vector<std::string> uris;
    // FileUri encodes a comma inside a path, so the joining commas are the only bare ones. Under
    // UriComponent the whole list is encoded once more: the comma of "/tmp/a,b" becomes %2C here
    // and %252C in the argument, while a joining comma becomes %2C.
    for (const std::string& path : values.attachments) uris.push_back(FileUri(path));
    return commaJoined(uris);
  }
  if (name == "mailto") return MailtoUri(mailtoFields(values, false));
  if (name == "mailto_attach") return MailtoUri(mailtoFields(values, true));
  return std::nullopt;
}

// `argument` with its placeholders replaced; `given` is set when one of them
// had a value.
std::string expanded(std::string_view argument, const ComposeValues& values, const std::string& attachment,
                     PlaceholderEscape escape, bool& given) {
  std::string out;
  size_t at = 0;
  while (at < argument.size()) {
    const size_t open = argument.find('{', at);
    const size_t close = open == std::string_view::npos ? open : argument.find('}', open);
    if (close == std::string_view::npos) break;
    const std::optional<std::string> value = valueOf(argument.substr(open + 1, close - open - 1), values, attachment);
    if (!value) {
      // Only the brace is copied and the search goes on right behind it, so a placeholder inside
      // unknown braces is still found: "{x{to}" gives "{x" and then the addresses.
      out += argument.substr(at, open + 1 - at);
      at = open + 1;
      continue;
    }
    out += argument.substr(at, open - at);
    // The value goes straight to the output and is not searched again: a body that contains "{to}"
    // keeps it as text.
    out += escape == PlaceholderEscape::UriComponent ? PercentEncoded(*value) : *value;
    given = given || !value->empty();
    at = close + 1;
  }
  out += argument.substr(std::min(at, argument.size()));
  return out;
}

bool repeatsPerAttachment(const ComposeGroup& group) {
  for (const std::string& argument : group.arguments) {
    if (argument.find(kAttachment) != std::string::npos) return true;
  }
  return false;
}

void appendGroup(const ComposeGroup& group, const ComposeValues& values, const std::string& attachment,
                 std::vector<std::string>& argv) {
  bool given = false;
  std::vector<std::string> arguments;
  for (const std::string& argument : group.arguments) {
    arguments.push_back(expanded(argument, values, attachment, group.escape, given));
  }
  // One filled placeholder keeps the whole group. A group without any placeholder never sets
  // `given`, so with onlyWhenGiven it would always be dropped.
  if (group.onlyWhenGiven && !given) return;
  argv.insert(argv.end(), arguments.begin(), arguments.end());
}

}  // namespace

ComposeTemplate CommandTemplate(const std::vector<std::string>& command) {
  ComposeTemplate groups;
  // Escape and onlyWhenGiven keep their defaults, so an empty value still yields an empty
  // argument. Only the argument with {attachment} repeats: "--attach", "{attachment}" with files a
  // and b gives "--attach", "a", "b".
  for (const std::string& argument : command) groups.push_back({{argument}});
  return groups;
}

std::vector<std::string> ExpandCompose(const ComposeTemplate& command, const ComposeValues& values) {
  std::vector<std::string> argv;
  for (const ComposeGroup& group : command) {
    if (!repeatsPerAttachment(group)) {
      appendGroup(group, values, {}, argv);
      continue;
    }
    for (const std::string& attachment : values.attachments) appendGroup(group, values, attachment, argv);
  }
  return argv;
}

bool UsesPlaceholder(const ComposeTemplate& command, std::string_view placeholder) {
  for (const ComposeGroup& group : command) {
    for (const std::string& argument : group.arguments) {
      if (argument.find(placeholder) != std::string::npos) return true;
    }
  }
  return false;
}

bool TakesAttachments(const ComposeTemplate& command) {
  for (std::string_view placeholder : {"{draft}", "{attachment}", "{attachments_uri}", "{mailto_attach}"}) {
    if (UsesPlaceholder(command, placeholder)) return true;
  }
  return false;
}

std::string OptionLikePlaceholder(const ComposeTemplate& command, const ComposeValues& values) {
  for (const ComposeGroup& group : command) {
    for (const std::string& argument : group.arguments) {
      if (argument == "--") return {};
      for (const char* placeholder : {"{to}", "{cc}", "{bcc}", "{subject}", "{body}"}) {
        // Only an argument that is the placeholder and nothing else counts; in
        // "--subject={subject}" the value cannot come first.
        if (argument != placeholder) continue;
        bool given = false;
        if (expanded(argument, values, {}, group.escape, given).starts_with('-')) return argument;
      }
    }
  }
  return {};
}

}  // namespace postern::provider
