#include "ipc/QueryString.h"

#include <cstring>
#include <memory>
#include <utility>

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

// The UTF-8 bytes of a text: its own when it holds that form, else those of a
// converted copy.
struct Utf8Bytes {
  explicit Utf8Bytes(const CEncodedString& text) : bytes(text.heldUtf8()), count(text.length()) {
    if (bytes != nullptr) return;
    converted = CEncodedString::utf8Copy(text);
    bytes = converted.asUtf8();
    count = converted.length();
  }

  const char* bytes;
  uint32_t count;
  CEncodedString converted;
};

// Each byte of the text as itself when unreserved, else as "%" and two
// lower-case hex digits (the text "%%%02x" would produce).
template <class Put>
void escapeBytes(const Utf8Bytes& text, Put&& put) {
  static const char kHex[] = "0123456789abcdef";
  for (uint32_t i = 0; i < text.count; ++i) {
    const auto byte = static_cast<unsigned char>(text.bytes[i]);
    if (isUnreserved(byte)) {
      put(static_cast<char>(byte));
    } else {
      put('%');
      put(kHex[byte >> 4]);
      put(kHex[byte & 0x0F]);
    }
  }
}

uint64_t escapedSize(const Utf8Bytes& text) {
  uint64_t size = 0;
  for (uint32_t i = 0; i < text.count; ++i) size += isUnreserved(static_cast<unsigned char>(text.bytes[i])) ? 1 : 3;
  return size;
}

// The serialised form, piece by piece: the name and "?" when there is a name,
// then key=value for each entry in key order, "&" between them.
template <class Text, class Delimiter>
void writeQuery(const CQueryString& query, Text&& text, Delimiter&& delimiter) {
  if (!query.name.empty()) {
    text(query.name);
    delimiter('?');
  }
  bool first = true;
  for (const auto& [key, value] : query.params) {
    if (!first) delimiter('&');
    first = false;
    text(key);
    delimiter('=');
    text(value);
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
// past the end of the whole text. The bytes are decoded straight into the
// buffer the result then holds, so a long value is made once; `utf8Form` says
// that the whole text is its own UTF-8 form, and then a range without escapes,
// cut from it at ASCII delimiters, is too and is not tested again.
// `mayHaveEscapes` false says the range is known to hold no '%': it is copied
// without a search.
void decodeRange(CEncodedString& output, const char* text, uint32_t textEnd, uint32_t start, uint32_t end,
                 bool utf8Form, bool mayHaveEscapes = true) {
  if (end > textEnd) end = textEnd;
  if (start >= end) return;
  // Decoding never lengthens, so the range's length is room enough; pages of
  // it left unwritten by escapes are never touched.
  const uint32_t room = end - start + 1;
  std::unique_ptr<char[]> bytes(new char[room]);
  char* next = bytes.get();
  bool escaped = false;
  // Escapes are few in most texts: the runs between them are found with memchr
  // and copied whole, a block at a time, so that each byte is read from memory
  // once for the search and the copy.
  constexpr uint32_t kBlock = 64 * 1024;
  for (uint32_t i = start; i < end;) {
    const uint32_t blockEnd = end - i > kBlock ? i + kBlock : end;
    const void* found = mayHaveEscapes ? std::memchr(text + i, '%', blockEnd - i) : nullptr;
    const uint32_t escape = found != nullptr ? static_cast<uint32_t>(static_cast<const char*>(found) - text) : blockEnd;
    std::memcpy(next, text + i, escape - i);
    next += escape - i;
    i = escape;
    if (found == nullptr) continue;
    escaped = true;
    uint32_t escapeLength = textEnd - i < 3 ? textEnd - i : 3;
    int high = escapeLength == 3 ? hexValue(text[i + 1]) : -1;
    int low = escapeLength == 3 ? hexValue(text[i + 2]) : -1;
    if (high >= 0 && low >= 0) {
      *next++ = static_cast<char>(high * 16 + low);
    } else {
      // Throws with the escape text as it stood.
      *next++ = static_cast<char>(CQueryString::decodeEscape(CEncodedString(text + i, int32_t(escapeLength))));
    }
    i += 3;
  }
  *next = 0;
  const auto count = static_cast<uint32_t>(next - bytes.get());
  // Taken as narrow text: a decoded zero byte ends it, and escaped ANSI text
  // arrives as UTF-8 like escaped UTF-8 does.
  CEncodedString decoded = utf8Form && !escaped ? CEncodedString::adoptUtf8Form(std::move(bytes), count, room)
                                                : CEncodedString::adoptAsUtf8(std::move(bytes), room);
  if (decoded.empty()) return;
  if (output.empty()) {
    // What appending to an empty string gives, without a copy.
    output = std::move(decoded);
  } else {
    output.append(decoded);
  }
}

// Whether the 64 bytes at `block` hold `delimiter` or '%': byte tests the
// compiler makes vector compares of, where a word-wise test is several times slower.
bool holdsEither(const char* block, char delimiter) {
  unsigned char found = 0;
  for (int i = 0; i < 64; ++i) found |= static_cast<unsigned char>((block[i] == delimiter) | (block[i] == '%'));
  return found != 0;
}

// The first `delimiter` in [start, end) (end when there is none); `escaped` is
// set when a '%' comes before it. One pass where a search for each would be
// two: blocks holding neither are passed 64 bytes at a time.
uint32_t findDelimiter(const char* text, uint32_t start, uint32_t end, char delimiter, bool& escaped) {
  uint32_t i = start;
  while (i < end) {
    while (end - i >= 64 && !holdsEither(text + i, delimiter)) i += 64;
    const uint32_t blockEnd = end - i >= 64 ? i + 64 : end;
    for (; i < blockEnd; ++i) {
      if (text[i] == delimiter) return i;
      if (text[i] != '%') continue;
      escaped = true;
      const void* next = std::memchr(text + i, delimiter, end - i);
      return next != nullptr ? static_cast<uint32_t>(static_cast<const char*>(next) - text) : end;
    }
  }
  return end;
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
  if (&output == &text) {
    // Writing would change the text being read.
    const CEncodedString copy(text);
    return percentEncode(output, copy);
  }
  const Utf8Bytes utf8(text);
  output.asWide();
  output.reserve(output.length() + utf8.count * 3 / 2);
  escapeBytes(utf8, [&](char c) { output.appendChar(static_cast<unsigned char>(c)); });
}

void CQueryString::percentDecode(CEncodedString& output, const CEncodedString& text, uint32_t start, uint32_t end) {
  // The range is read whole before the output changes, so the two may be one.
  const Utf8Bytes utf8(text);
  decodeRange(output, utf8.bytes, textLength(utf8.bytes, utf8.count), start, end, false);
}

void CQueryString::parse(const CEncodedString& text) {
  // A copy: the text may be this object's own name or value, which parsing changes.
  CEncodedString utf8 = CEncodedString::utf8Copy(text);
  const char* bytes = utf8.asUtf8();
  // The text ends at its first zero unit.
  parseUtf8(bytes, textLength(bytes, utf8.length()));
}

void CQueryString::parseText(const char* text, uint32_t length) {
  if (text == nullptr || length == 0) return parseUtf8("", 0);
  // The text ends at its first zero byte, found in the pass of the UTF-8 test.
  uint32_t end = 0;
  if (CEncodedString::isUtf8FormBeforeZero(text, length, end)) return parseUtf8(text, end);
  // ANSI text is decoded from its UTF-8 form, made first.
  CEncodedString utf8(text, static_cast<int32_t>(textLength(text, length)));
  const char* bytes = utf8.asUtf8();
  parseUtf8(bytes, textLength(bytes, utf8.length()));
}

void CQueryString::parseTaken(std::unique_ptr<char[]> text, uint32_t length) {
  uint32_t end = 0;
  if (text == nullptr || length == 0 || !CEncodedString::isUtf8FormBeforeZero(text.get(), length, end)) {
    return parseText(text.get(), length);
  }
  const char* bytes = text.get();
  parseUtf8(bytes, end, &text, length);
}

void CQueryString::parseUtf8(const char* bytes, uint32_t textEnd, std::unique_ptr<char[]>* block, uint32_t blockSize) {
  const char* question = static_cast<const char*>(std::memchr(bytes, '?', textEnd));
  if (question == nullptr) {
    decodeRange(name, bytes, textEnd, 0, textEnd, true);
    return;
  }
  auto nameEnd = static_cast<uint32_t>(question - bytes);
  decodeRange(name, bytes, textEnd, 0, nameEnd, true);

  // The value that takes the block: stored empty when it is met, and given its
  // bytes only once nothing more is read from them, since a later entry of the
  // same key would free it with the value it replaces.
  QueryParams::iterator slice = params.end();
  uint32_t sliceStart = 0;
  uint32_t sliceEnd = 0;
  const auto giveSlice = [&] {
    if (slice == params.end()) return;
    // Its end is the '&' after it or the zero after the text, both inside the block.
    (*block)[sliceEnd] = 0;
    slice->second = CEncodedString::adoptUtf8Slice(std::move(*block), sliceStart, sliceEnd - sliceStart, blockSize);
  };
  try {
    uint32_t segmentStart = nameEnd + 1;
    while (segmentStart <= textEnd) {
      bool escaped = false;
      const uint32_t segmentEnd = findDelimiter(bytes, segmentStart, textEnd, '&', escaped);
      if (segmentEnd > segmentStart) {
        const char* equals =
            static_cast<const char*>(std::memchr(bytes + segmentStart, '=', segmentEnd - segmentStart));
        uint32_t keyEnd = equals != nullptr ? static_cast<uint32_t>(equals - bytes) : segmentEnd;
        if (keyEnd > segmentStart) {
          CEncodedString key;
          CEncodedString value;
          decodeRange(key, bytes, textEnd, segmentStart, keyEnd, true, escaped);
          const bool takesBlock = block != nullptr && equals != nullptr && !escaped &&
                                  segmentEnd - (keyEnd + 1) > textEnd / 2 && segmentEnd < blockSize;
          if (equals != nullptr && !takesBlock)
            decodeRange(value, bytes, textEnd, keyEnd + 1, segmentEnd, true, escaped);
          // A key that decodes to nothing (%00...) is not stored either. A key
          // stored before keeps its own text and takes the new value.
          if (!key.empty()) {
            const auto stored = params.insert_or_assign(std::move(key), std::move(value)).first;
            if (stored == slice) slice = params.end();
            if (takesBlock) {
              slice = stored;
              sliceStart = keyEnd + 1;
              sliceEnd = segmentEnd;
            }
          }
        }
      }
      segmentStart = segmentEnd + 1;
    }
  } catch (...) {
    // What was stored before the failure keeps its text.
    giveSlice();
    throw;
  }
  giveSlice();
}

CEncodedString CQueryString::serialize() const {
  CEncodedString wideName(name);
  wideName.asWide();
  CEncodedString result;
  result.reserve(static_cast<uint32_t>(wideName.length() + 20 * params.size() + 1));
  writeQuery(
      *this, [&](const CEncodedString& text) { percentEncode(result, text); },
      [&](char delimiter) { result.appendChar(static_cast<unsigned char>(delimiter)); });
  return result;
}

uint64_t CQueryString::serializedSize() const {
  uint64_t size = 0;
  writeQuery(
      *this, [&](const CEncodedString& text) { size += escapedSize(Utf8Bytes(text)); }, [&](char) { ++size; });
  return size;
}

void CQueryString::serializeUtf8(unsigned char* output) const {
  const auto put = [&](char c) { *output++ = static_cast<unsigned char>(c); };
  writeQuery(
      *this, [&](const CEncodedString& text) { escapeBytes(Utf8Bytes(text), put); }, put);
}
