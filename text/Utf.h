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
//   something (a path, a pipe or object name, a profile, a path put to the
//   policy broker), where a changed text would name something else.
// - Utf8ToUtf16Replacing / Utf16ToUtf8Replacing put U+FFFD in place of each
//   maximal ill-formed subpart (the longest start of a well-formed sequence, or
//   else one unit), as the Unicode standard recommends. Only for a caller that
//   must go on with what it was given: shown text, property values, a file
//   read whole.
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
Decoded DecodeUtf8(std::string_view text, size_t at);
Decoded DecodeUtf16(std::u16string_view text, size_t at);

// Append the encoding of a scalar value; anything else is appended as U+FFFD.
void AppendUtf8(std::string& out, char32_t value);
void AppendUtf16(std::u16string& out, char32_t value);

bool IsWellFormedUtf8(std::string_view text);
bool IsWellFormedUtf16(std::u16string_view text);

// The whole text converted, zero units included; nothing for ill-formed input.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

// The whole text converted, each maximal ill-formed subpart as one U+FFFD.
std::u16string Utf8ToUtf16Replacing(std::string_view text);
std::string Utf16ToUtf8Replacing(std::u16string_view text);

}  // namespace postern::text
