// UTF-8 and UTF-16 text for the programs around the broker: the client library,
// the command-line client and the reference policy broker. Ill-formed input
// becomes U+FFFD; the whole text is converted, zero units included.
#pragma once

#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
