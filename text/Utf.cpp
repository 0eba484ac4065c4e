#include "text/Utf.h"

#include <cstdint>

namespace postern::text {
namespace {

constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

Decoded Decode(std::string_view text, size_t at) { return DecodeUtf8(text, at); }
Decoded Decode(std::u16string_view text, size_t at) { return DecodeUtf16(text, at); }

// Walks the text one character at a time; false from `step` stops the walk.
template <typename Text, typename Step>
bool Walk(Text text, Step step) {
  for (size_t at = 0; at < text.size();) {
    const Decoded found = Decode(text, at);
    if (!step(found)) return false;
    at += found.length;
  }
  return true;
}

// The conversion of the whole text; nothing when `replace` is false and a
// part is ill formed.
template <typename Out, typename In>
std::optional<Out> Convert(In text, bool replace) {
  Out out;
  out.reserve(text.size());
  const bool whole = Walk(text, [&](const Decoded& found) {
    if (!found.wellFormed && !replace) return false;
    if constexpr (sizeof(typename Out::value_type) == 1) {
      AppendUtf8(out, found.value);
    } else {
      AppendUtf16(out, found.value);
    }
    return true;
  });
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace

Decoded DecodeUtf8(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  // The lead byte gives the length and the range of the second byte, which
  // shuts out overlong forms (E0, F0), surrogates (ED) and values past
  // U+10FFFF (F4); C0, C1 and F5..FF begin nothing.
  size_t need = 0;
  char32_t value = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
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
    const uint8_t next = byte(at + length);
    if (next < low || next > high) break;
    value = (value << 6) | (next & 0x3F);
    low = 0x80, high = 0xBF;
    ++length;
  }
  if (length <= need) return {kReplacementCharacter, length, false};
  return {value, length, true};
}

Decoded DecodeUtf16(std::u16string_view text, size_t at) {
  const char32_t unit = text[at];
  if (IsHighSurrogate(unit) && at + 1 < text.size() && IsLowSurrogate(text[at + 1])) {
    return {0x10000 + ((unit - 0xD800) << 10) + (text[at + 1] - 0xDC00), 2, true};
  }
  if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) return {kReplacementCharacter, 1, false};
  return {unit, 1, true};
}

void AppendUtf8(std::string& out, char32_t value) {
  if (!IsScalarValue(value)) value = kReplacementCharacter;
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t value) {
  if (!IsScalarValue(value)) value = kReplacementCharacter;
  if (value < 0x10000) {
    out += static_cast<char16_t>(value);
  } else {
    value -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (value >> 10));
    out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
  }
}

bool IsWellFormedUtf8(std::string_view text) {
  return Walk(text, [](const Decoded& found) { return found.wellFormed; });
}

bool IsWellFormedUtf16(std::u16string_view text) {
  return Walk(text, [](const Decoded& found) { return found.wellFormed; });
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) { return Convert<std::u16string>(text, false); }

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) { return Convert<std::string>(text, false); }

std::u16string Utf8ToUtf16Replacing(std::string_view text) { return *Convert<std::u16string>(text, true); }

std::string Utf16ToUtf8Replacing(std::u16string_view text) { return *Convert<std::string>(text, true); }

}  // namespace postern::text
