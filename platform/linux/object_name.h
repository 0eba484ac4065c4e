// How a Windows object name becomes a name on Linux: a-z, 0-9, '.', '_' and '-'
// kept, every other byte of the name's ANSI form written as '%' and two
// lower-case hex digits. Pipe names ignore case, so their ASCII letters are
// lower-cased first; other object names keep upper-case letters as they are.
#pragma once

#include <string>
#include <string_view>

namespace postern::platform {

std::string EscapeObjectName(std::string_view ansiName, bool ignoreCase);

}  // namespace postern::platform
