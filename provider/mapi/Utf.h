// UTF-8 and UTF-16 conversions for the provider's 8-bit (UTF-8) and wide
// property values. Malformed input (a lone surrogate, an invalid or truncated
// sequence, an overlong form) becomes U+FFFD instead of failing.
#pragma once

#include <string>
#include <string_view>

namespace postern::provider {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace postern::provider
