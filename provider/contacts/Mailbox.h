// RFC 5322 mailboxes as recipients are typed: "a@b" or "Name <a@b>" (the name
// may be quoted). Addresses with a quoted local part or a comment are not taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace postern::provider {

// The address of `text`, its display name (empty when none) in `name`; none
// when the text is not a mailbox.
std::optional<std::string> ParseMailbox(std::string_view text, std::string* name = nullptr);
// Whether `text` is an addr-spec: local@domain, no spaces or specials.
bool IsAddressSpec(std::string_view text);
// `text` without white space at either end.
std::string_view Trim(std::string_view text);

}  // namespace postern::provider
