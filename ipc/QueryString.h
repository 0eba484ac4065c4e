// CQueryString: the payload of every request and response, name?key=value&key=value,
// percent-escaped so that the serialised text is 7-bit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "foundation/EncodedString.h"

using QueryParams = std::map<CEncodedString, CEncodedString, EncodedStringLess>;

class CQueryString {
 public:
  CEncodedString name;
  QueryParams params;

  // Throws QXException "bad escape sequence: ..." on a malformed escape, keeping
  // what was stored before it.
  void parse(const CEncodedString& text);
  // parse of CEncodedString(text, length), read in place when the text is its
  // own UTF-8 form (as every 7-bit payload is), so a large payload is not
  // copied before it is decoded. The text is not this object's own.
  void parseText(const char* text, uint32_t length);
  // parseText of a text this object takes over (`length` bytes): a value
  // without escapes that is more than half the text keeps the text's block
  // and its bytes where they lie instead of a copy of them.
  void parseTaken(std::unique_ptr<char[]> text, uint32_t length);
  // UTF-16; the caller takes asUtf8 for the wire.
  CEncodedString serialize() const;
  // The same text as UTF-8 bytes, which are its UTF-16 units since the text is
  // 7-bit: serializedSize bytes written by serializeUtf8, so that a large text
  // is made once, in a buffer of its final size.
  uint64_t serializedSize() const;
  void serializeUtf8(unsigned char* output) const;

  static void percentEncode(CEncodedString& output, const CEncodedString& text);
  static void percentDecode(CEncodedString& output, const CEncodedString& text, uint32_t start, uint32_t end);
  static unsigned char decodeEscape(const CEncodedString& escape);

 private:
  // `textEnd` bytes that are their own UTF-8 form, no zero among them. Given
  // `block`, the bytes are its own (`blockSize` of them), and it may be handed
  // to a value.
  void parseUtf8(const char* bytes, uint32_t textEnd, std::unique_ptr<char[]>* block = nullptr, uint32_t blockSize = 0);
};
