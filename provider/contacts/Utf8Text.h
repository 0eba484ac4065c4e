// UTF-8 text as the address book compares it: validity, and a case folding that
// maps each character to its lower-case form (simple Unicode case mapping where
// the C library's UTF-8 locale is there, ASCII otherwise).
#pragma once

#include <string>
#include <string_view>

namespace postern::provider {

bool IsValidUtf8(std::string_view text);
// The lower-case form of valid UTF-8 `text`, for comparisons only.
std::string FoldCase(std::string_view text);
// `text` with each control character (C0, DEL) made a space: a display name or
// address from a file or a helper must not carry a line break into a header.
std::string WithoutControls(std::string_view text);

}  // namespace postern::provider
