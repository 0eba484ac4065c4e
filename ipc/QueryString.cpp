#include "ipc/QueryString.h"

#include <cstring>
#include <string>

#include "foundation/Exceptions.h"

namespace {

// The 74 bytes written as themselves: letters, digits and ! ' ( ) * , - . / : _ ~.
bool isUnreserved(unsigned char byte) {
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) return true;
  switch (byte) {
    case '!':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '_':
    case '~':
      return true;
    default:
      return false;
  }
}

// Bytes before the first zero byte, at most `limit`.
uint32_t textLength(const char* text, uint32_t limit) {
  const void* zero = std::memchr(text, 0, limit);
  return zero != nullptr ? static_cast<uint32_t>(static_cast<const char*>(zero) - text) : limit;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes bytes [start, end) of a UTF-8 text of `textEnd` bytes and appends the
// result. An escape takes the two bytes after its '%' even past `end`, but never
// past the end of the whole text.
void decodeRange(CEncodedString& output, const char* text, uint32_t textEnd, uint32_t start, uint32_t end) {
  if (end > textEnd) end = textEnd;
  if (start >= end) return;
  std::string collected;
  collected.reserve(end - start);
  for (uint32_t i = start; i < end;) {
    if (text[i] != '%') {
      collected += text[i++];
      continue;
    }
    uint32_t escapeLength = textEnd - i < 3 ? textEnd - i : 3;
    int high = escapeLength == 3 ? hexValue(text[i + 1]) : -1;
    int low = escapeLength == 3 ? hexValue(text[i + 2]) : -1;
    if (high >= 0 && low >= 0) {
      collected += static_cast<char>(high * 16 + low);
    } else {
      // Throws with the escape text as it stood.
      collected += static_cast<char>(CQueryString::decodeEscape(CEncodedString(text + i, int32_t(escapeLength))));
    }
    i += 3;
  }
  // Built as narrow text: a decoded zero byte ends it, and escaped ANSI text
  // arrives as UTF-8 like escaped UTF-8 does.
  CEncodedString decoded(collected.c_str());
  decoded.asUtf8();
  output.append(decoded);
}

}  // namespace

unsigned char CQueryString::decodeEscape(const CEncodedString& escape) {
  CEncodedString text(escape);
  const char* bytes = text.asUtf8();
  if (text.length() == 3 && bytes[0] == '%') {
    int high = hexValue(bytes[1]);
    int low = hexValue(bytes[2]);
    if (high >= 0 && low >= 0) return static_cast<unsigned char>(high * 16 + low);
  }
  CEncodedString message("bad escape sequence: ");
  message.append(escape);
  throw QXException(message);
}

void CQueryString::percentEncode(CEncodedString& output, const CEncodedString& text) {
  static const char16_t kHex[] = u"0123456789abcdef";
  CEncodedString utf8 = CEncodedString::utf8Copy(text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.asUtf8());
  uint32_t count = utf8.length();
  output.asWide();
  output.reserve(output.length() + count * 3 / 2);
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char byte = bytes[i];
    if (isUnreserved(byte)) {
      output.appendChar(byte);
    } else {
      // The same text "%%%02x" would produce.
      output.appendChar(u'%');
      output.appendChar(kHex[byte >> 4]);
      output.appendChar(kHex[byte & 0x0F]);
    }
  }
}

void CQueryString::percentDecode(CEncodedString& output, const CEncodedString& text, uint32_t start, uint32_t end) {
  CEncodedString utf8 = CEncodedString::utf8Copy(text);
  const char* bytes = utf8.asUtf8();
  decodeRange(output, bytes, textLength(bytes, utf8.length()), start, end);
}

void CQueryString::parse(const CEncodedString& text) {
  CEncodedString utf8 = CEncodedString::utf8Copy(text);
  const char* bytes = utf8.asUtf8();
  // The text ends at its first zero unit.
  const auto textEnd = textLength(bytes, utf8.length());
  const char* question = static_cast<const char*>(std::memchr(bytes, '?', textEnd));
  if (question == nullptr) {
    decodeRange(name, bytes, textEnd, 0, textEnd);
    return;
  }
  auto nameEnd = static_cast<uint32_t>(question - bytes);
  decodeRange(name, bytes, textEnd, 0, nameEnd);

  uint32_t segmentStart = nameEnd + 1;
  while (segmentStart <= textEnd) {
    const char* amp = static_cast<const char*>(std::memchr(bytes + segmentStart, '&', textEnd - segmentStart));
    uint32_t segmentEnd = amp != nullptr ? static_cast<uint32_t>(amp - bytes) : textEnd;
    if (segmentEnd > segmentStart) {
      const char* equals = static_cast<const char*>(std::memchr(bytes + segmentStart, '=', segmentEnd - segmentStart));
      uint32_t keyEnd = equals != nullptr ? static_cast<uint32_t>(equals - bytes) : segmentEnd;
      if (keyEnd > segmentStart) {
        CEncodedString key;
        CEncodedString value;
        decodeRange(key, bytes, textEnd, segmentStart, keyEnd);
        if (equals != nullptr) decodeRange(value, bytes, textEnd, keyEnd + 1, segmentEnd);
        // A key that decodes to nothing (%00...) is not stored either.
        if (!key.empty()) params[key] = value;
      }
    }
    segmentStart = segmentEnd + 1;
  }
}

CEncodedString CQueryString::serialize() const {
  CEncodedString wideName(name);
  wideName.asWide();
  CEncodedString result;
  result.reserve(static_cast<uint32_t>(wideName.length() + 20 * params.size() + 1));
  if (!name.empty()) {
    percentEncode(result, name);
    result.appendChar(u'?');
  }
  bool first = true;
  for (const auto& [key, value] : params) {
    if (!first) result.appendChar(u'&');
    first = false;
    percentEncode(result, key);
    result.appendChar(u'=');
    percentEncode(result, value);
  }
  return result;
}
