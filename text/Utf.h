// The one UTF-8 / UTF-16 codec of the tree, below the platform layer: the
// standard library only.
//
// Both directions are strict about what is well formed: UTF-8 by the table of
// well-formed byte sequences (no overlong form, no surrogate code point,
// nothing above U+10FFFF, no truncated sequence), UTF-16 with every surrogate
// paired. What a caller does with ill-formed input is its choice of one of two
// forms, and the choice is part of its contract:
//
// - Utf8ToUtf16 / Utf16ToUtf8 refuse it: no result at all. For text that names
//   something, where a changed text would name something else: file paths
//   (CreateFileW, SHGetFileInfoW, GetFinalPathNameByHandleW,
//   GetModuleFileNameW), event and pipe names, the path a policy broker
//   judges (postern-policy, the portal), attachment paths at the front doors,
//   the profile name of MAPILogonEx.
// - Utf8ToUtf16Replacing / Utf16ToUtf8Replacing put U+FFFD in place of each
//   maximal ill-formed subpart (the longest start of a well-formed sequence, or
//   else one unit), as the Unicode standard recommends. Only for a caller that
//   must go on with what it was given: MultiByteToWideChar and
//   WideCharToMultiByte without their strict flags, the registry file read
//   whole, a display name, MAPI property values in their other width (what of
//   them reaches a header is checked afterwards as the well-formed UTF-8 it
//   now is).
//
// Neither form ever decodes an ill-formed sequence into the character it seems
// to spell (an overlong "\xC0\x8A" is no line break), so a check made on the
// result holds for what the result is used as.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace postern::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// U+0000..U+10FFFF without the surrogates: what UTF-8 and UTF-16 can hold.
constexpr bool IsScalarValue(char32_t value) { return value < 0xD800 || (value >= 0xE000 && value <= 0x10FFFF); }

// One step of decoding from a position.
struct Decoded {
  char32_t value;   // the scalar value; U+FFFD where the input is ill formed
  size_t length;    // units taken: the whole sequence, or the maximal ill-formed subpart (never 0)
  bool wellFormed;  // false: `value` is U+FFFD in place of `length` ill-formed units
};

// The character that starts at text[at], at < text.size().
inline Decoded DecodeUtf8(std::string_view text, size_t at);
inline Decoded DecodeUtf16(std::u16string_view text, size_t at);

// Write the encoding of a scalar value (anything else as U+FFFD) to `out`,
// which has room for 4 bytes / 2 units; return the units written.
inline size_t EncodeUtf8(char32_t value, char* out);
inline size_t EncodeUtf16(char32_t value, char16_t* out);

// Append the encoding of a scalar value; anything else is appended as U+FFFD.
inline void AppendUtf8(std::string& out, char32_t value);
inline void AppendUtf16(std::u16string& out, char32_t value);

bool IsWellFormedUtf8(std::string_view text);
bool IsWellFormedUtf16(std::u16string_view text);

// The whole text converted, zero units included; nothing for ill-formed input.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

// The whole text converted, each maximal ill-formed subpart as one U+FFFD.
std::u16string Utf8ToUtf16Replacing(std::string_view text);
std::string Utf16ToUtf8Replacing(std::u16string_view text);

// Defined here, not in Utf.cpp, because they run once per character in the
// conversion loops of every layer: inlined, a loop costs what a hand-written
// one did.

inline Decoded DecodeUtf8(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  // The lead byte gives the length and the range of the second byte, which
  // shuts out overlong forms (E0, F0), surrogates (ED) and values past
  // U+10FFFF (F4); C0, C1 and F5..FF begin nothing.
  size_t need = 0;
  char32_t value = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  size_t length = 1;
  while (length <= need && at + length < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + length]);
    if (next < low || next > high) break;
    value = (value << 6) | (next & 0x3F);
    low = 0x80, high = 0xBF;
    ++length;
  }
  if (length <= need) return {kReplacementCharacter, length, false};
  return {value, length, true};
}

inline Decoded DecodeUtf16(std::u16string_view text, size_t at) {
  const char32_t unit = text[at];
  if (unit < 0xD800 || unit > 0xDFFF) return {unit, 1, true};
  if (unit <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
    return {0x10000 + ((unit - 0xD800) << 10) + (text[at + 1] - 0xDC00), 2, true};
  }
  return {kReplacementCharacter, 1, false};
}

inline size_t EncodeUtf8(char32_t value, char* out) {
  if (value < 0x80) {
    out[0] = static_cast<char>(value);
    return 1;
  }
  if (!IsScalarValue(value)) value = kReplacementCharacter;
  if (value < 0x800) {
    out[0] = static_cast<char>(0xC0 | (value >> 6));
    out[1] = static_cast<char>(0x80 | (value & 0x3F));
    return 2;
  }
  if (value < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (value >> 12));
    out[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (value & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (value >> 18));
  out[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (value & 0x3F));
  return 4;
}

inline size_t EncodeUtf16(char32_t value, char16_t* out) {
  if (value >= 0xD800 && !IsScalarValue(value)) value = kReplacementCharacter;
  if (value < 0x10000) {
    out[0] = static_cast<char16_t>(value);
    return 1;
  }
  value -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (value >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
  return 2;
}

inline void AppendUtf8(std::string& out, char32_t value) {
  char units[4];
  out.append(units, EncodeUtf8(value, units));
}

inline void AppendUtf16(std::u16string& out, char32_t value) {
  char16_t units[2];
  out.append(units, EncodeUtf16(value, units));
}

}  // namespace postern::text
