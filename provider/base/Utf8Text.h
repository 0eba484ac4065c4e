// UTF-8 text as the address book compares it: validity, and a case folding that
// maps each character to its lower-case form (simple Unicode case mapping where
// the C library's UTF-8 locale is there, ASCII otherwise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace postern::provider {

// Decodes the character at text[i] and moves i past it; -1, with i unchanged,
// for a byte that begins no valid sequence (an overlong form, a surrogate, a
// value past U+10FFFF, a truncated or malformed sequence).
int32_t DecodeUtf8(std::string_view text, size_t& i);
// Appends the UTF-8 form of a Unicode scalar value.
void AppendUtf8(char32_t code, std::string& out);

bool IsValidUtf8(std::string_view text);
// The lower-case form of valid UTF-8 `text`, for comparisons only.
std::string FoldCase(std::string_view text);
// `text` with each control character (C0, DEL) made a space: a display name or
// address from a file or a helper must not carry a line break into a header.
std::string WithoutControls(std::string_view text);
// Whether `text` holds a control character: C0 (NUL among them), DEL, or a C1
// control (U+0080 to U+009F in its UTF-8 form). An address must hold none.
bool HasControlCharacter(std::string_view text);

}  // namespace postern::provider
