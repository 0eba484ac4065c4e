/*
 * Turns a name and its parameters into one line of percent-encoded text and back. serialize()
 * encodes each part separately, so the '?', '&' and '=' it adds are the only bare ones in its
 * output. parse() relies on that: it splits at the bare separators first and decodes the pieces
 * afterwards, and one bad escape in a piece it decodes rejects the whole text.
 */
#include "client/QueryText.h"

#include <cstring>

namespace {

bool Unreserved(unsigned char byte) {
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) return true;
  // strchr also matches the terminator of its list, so without the zero test a zero byte would
  // count as unreserved.
  return byte != 0 && std::strchr("!'()*,-./:_~", byte) != nullptr;
}

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// The decoded text of one range; nullopt on a bad escape. A decoded zero byte
// ends the text, as it does on the broker's side.
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%2b" passes with i = 0 and size 3, "%2" does not.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Cutting comes after decoding, so "a%00b" gives "a" while a bad escape behind the zero still
  // fails.
  if (size_t zero = out.find('\0'); zero != std::string::npos) out.resize(zero);
  return out;
}

}  // namespace

void PercentEncode(std::string& out, std::string_view text) {
  static const char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + text.size() / 2);
  for (unsigned char byte : text) {
    if (Unreserved(byte)) {
      out.push_back(static_cast<char>(byte));
    } else {
      out.push_back('%');
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0xF]);
    }
  }
}

std::string QueryText::serialize() const {
  std::string out;
  if (!name.empty()) {
    PercentEncode(out, name);
    out.push_back('?');
  }
  bool first = true;
  for (const auto& [key, value] : params) {
    if (!first) out.push_back('&');
    first = false;
    PercentEncode(out, key);
    out.push_back('=');
    PercentEncode(out, value);
  }
  return out;
}

std::optional<QueryText> QueryText::parse(std::string_view text) {
  if (size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  QueryText query;
  const size_t question = text.find('?');
  std::optional<std::string> name = PercentDecode(text.substr(0, question));
  if (!name) return std::nullopt;
  query.name = std::move(*name);
  // Without a '?' the whole text is the name, even when it holds '='.
  if (question == std::string_view::npos) return query;
  std::string_view rest = text.substr(question + 1);
  for (;;) {
    const size_t amp = rest.find('&');
    std::string_view segment = rest.substr(0, amp);
    // A segment starting with '=' is dropped undecoded, so a bad escape in it does no harm.
    if (!segment.empty() && segment[0] != '=') {
      const size_t equals = segment.find('=');
      std::optional<std::string> key = PercentDecode(segment.substr(0, equals));
      std::optional<std::string> value =
          equals == std::string_view::npos ? std::string() : PercentDecode(segment.substr(equals + 1));
      if (!key || !value) return std::nullopt;
      // A key can still turn out empty here, as "%00" does.
      if (!key->empty()) query.params[*key] = std::move(*value);
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return query;
}
