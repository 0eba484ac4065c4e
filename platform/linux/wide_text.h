// Wide names and paths inside the platform layer. Their UTF-8 form is the
// codec's (text/Utf.h); their ANSI form is Windows-1252 with '?' for what it
// cannot hold, as WideCharToMultiByte(CP_ACP) writes it (codepage.cpp).
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace postern::platform {

std::string Utf16ToAnsi(std::u16string_view text);

// A null pointer is the empty view.
inline std::u16string_view WideView(LPCWSTR text) { return text ? std::u16string_view(text) : std::u16string_view(); }

}  // namespace postern::platform
