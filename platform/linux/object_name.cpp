/*
 * Escapes a name byte by byte; since '%' is itself escaped, different names stay different unless
 * ignoreCase folds their letters.
 */
#include "platform/linux/object_name.h"

namespace postern::platform {

std::string EscapeObjectName(std::string_view ansiName, bool ignoreCase) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(ansiName.size());
  for (const char c : ansiName) {
    const auto byte = static_cast<unsigned char>(c);
    const bool upper = byte >= 'A' && byte <= 'Z';
    if (upper) {
      out += static_cast<char>(ignoreCase ? byte - 'A' + 'a' : byte);
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '.' || byte == '_' ||
               byte == '-') {
      out += static_cast<char>(byte);
    } else {
      out += '%';
      // Byte 0xE9 gives "%e9"; the unsigned conversion above keeps this index within 0 to 15.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace postern::platform
