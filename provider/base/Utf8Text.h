// UTF-8 text as the provider compares and cleans it: a case folding that maps
// each character to its lower-case form (simple Unicode case mapping where the
// C library's UTF-8 locale is there, ASCII otherwise), and the control
// characters that a name or an address must not carry into a header. The
// decoding itself is the codec's (text/Utf.h).
#pragma once

#include <string>
#include <string_view>

namespace postern::provider {

// The lower-case form of valid UTF-8 `text`, for comparisons only.
std::string FoldCase(std::string_view text);
// `text` with each control character (C0, DEL) made a space: a display name or
// address from a file or a helper must not carry a line break into a header.
std::string WithoutControls(std::string_view text);
// Whether `text` holds a control character: C0 (NUL among them), DEL, or a C1
// control (U+0080 to U+009F in its UTF-8 form). An address must hold none.
bool HasControlCharacter(std::string_view text);

}  // namespace postern::provider
