// Conversions for names and paths inside the platform layer. Ill-formed
// input becomes U+FFFD; the ANSI form is Windows-1252 with '?' for what it
// cannot hold.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace postern::platform {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToAnsi(std::u16string_view text);

// A null pointer is the empty view.
std::u16string_view WideView(LPCWSTR text);

}  // namespace postern::platform
