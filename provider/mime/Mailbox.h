// RFC 5322 mailboxes as recipients are typed, read by GMime's address parser:
// "a@b", "Name <a@b>", a quoted name with its escapes, RFC 2047 encoded words
// in the name, a comment as the name ("a@b (Name)"). One mailbox only: a list
// or a group is not one. Its address must be local@domain as IsAddressSpec
// says; one with a quoted local part is not taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace postern::provider {

// The address of `text`, its display name (decoded, control characters as
// spaces, empty when none) in `name`; none when the text is not a mailbox.
std::optional<std::string> ParseMailbox(std::string_view text, std::string* name = nullptr);
// "Name <address>" as a header writes it, by GMime's formatter: the name
// quoted when it holds specials (a comma, a dot) and left as UTF-8, not
// encoded, for people to read; the bare address when the name is empty or is
// the address itself.
std::string FormatMailbox(std::string_view name, std::string_view address);
// Whether `text` is an addr-spec: local@domain, no spaces or specials.
bool IsAddressSpec(std::string_view text);
// `text` without white space at either end.
std::string_view Trim(std::string_view text);

}  // namespace postern::provider
