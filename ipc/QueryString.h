// CQueryString: the payload of every request and response, name?key=value&key=value,
// percent-escaped so that the serialised text is 7-bit.
#pragma once

#include <map>

#include "foundation/EncodedString.h"

using CQueryParams = std::map<CEncodedString, CEncodedString, CEncodedStringLess>;

class CQueryString {
 public:
  CEncodedString name;
  CQueryParams params;

  // Throws QXException "bad escape sequence: ..." on a malformed escape, keeping
  // what was stored before it.
  void parse(const CEncodedString& text);
  // UTF-16; the caller takes asUtf8 for the wire.
  CEncodedString serialize() const;

  static void percentEncode(CEncodedString& output, const CEncodedString& text);
  static void percentDecode(CEncodedString& output, const CEncodedString& text, uint32_t start, uint32_t end);
  static unsigned char decodeEscape(const CEncodedString& escape);
};
