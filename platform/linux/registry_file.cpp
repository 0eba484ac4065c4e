#include "platform/linux/registry_file.h"

#include <optional>

#include "platform/linux/wide_text.h"
#include "text/Utf.h"

namespace postern::platform {
namespace {

// Capitals and small letters lie 0x20 apart in both ranges, so 0xC4 becomes 0xE4. Other units stay
// as they are, so names in other scripts match only in the same case.
char16_t FoldUnit(char16_t unit) {
  if (unit >= u'A' && unit <= u'Z') return static_cast<char16_t>(unit + 0x20);
  // Latin-1 capitals, the multiplication sign excepted.
  if (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7) return static_cast<char16_t>(unit + 0x20);
  return unit;
}

bool IsBlank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

// The carriage return goes only at the end, where splitting at line feeds leaves it in files with
// CRLF line ends.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == u'\r')) text.remove_suffix(1);
  return text;
}

std::u16string Decode(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // An odd last byte is no unit and is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return text;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // The hive is read whole: a stray byte costs one character, not the file.
  return text::Utf8ToUtf16Replacing(bytes);
}

int HexDigit(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  return -1;
}

// A quoted text at the start of `text`, with \" and \\ unescaped; `text` is left
// after the closing quote. Nothing when it is not closed.
std::optional<std::u16string> TakeQuoted(std::u16string_view& text) {
  if (text.empty() || text.front() != u'"') return std::nullopt;
  std::u16string out;
  for (size_t i = 1; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (unit == u'"') {
      text.remove_prefix(i + 1);
      return out;
    }
    // A backslash before any other character is kept as an ordinary one, so \n stays two
    // characters.
    if (unit == u'\\' && i + 1 < text.size() && (text[i + 1] == u'\\' || text[i + 1] == u'"')) {
      out.push_back(text[++i]);
    } else {
      out.push_back(unit);
    }
  }
  return std::nullopt;
}

// No text at all is a valid empty value, but each comma must be followed by another pair: "01,02"
// gives two bytes, while "01," is refused.
std::optional<std::vector<BYTE>> ParseHexBytes(std::u16string_view text) {
  std::vector<BYTE> bytes;
  text = Trim(text);
  if (text.empty()) return bytes;
  for (;;) {
    text = Trim(text);
    if (text.size() < 2 || HexDigit(text[0]) < 0 || HexDigit(text[1]) < 0) return std::nullopt;
    bytes.push_back(static_cast<BYTE>(HexDigit(text[0]) * 16 + HexDigit(text[1])));
    text = Trim(text.substr(2));
    if (text.empty()) return bytes;
    if (text.front() != u',') return std::nullopt;
    text.remove_prefix(1);
  }
}

// The digit limit keeps the value in range: the callers pass 8, so the result fits a DWORD. "1f"
// gives 1 * 16 + 15 = 31.
std::optional<uint64_t> ParseHexNumber(std::u16string_view text, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  uint64_t value = 0;
  for (char16_t unit : text) {
    int digit = HexDigit(unit);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  return value;
}

bool StartsWithFolded(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (FoldUnit(text[i]) != FoldUnit(prefix[i])) return false;
  }
  return true;
}

// The data after '=': a value, or nothing when it does not parse. `remove` is
// set for "-".
std::optional<RegistryValue> ParseData(std::u16string_view text, bool& remove) {
  remove = false;
  text = Trim(text);
  RegistryValue value;
  // Returns an empty value, not nullopt, because nullopt makes the caller ignore the line.
  if (text == u"-") {
    remove = true;
    return value;
  }
  if (!text.empty() && text.front() == u'"') {
    std::optional<std::u16string> string = TakeQuoted(text);
    if (!string || !Trim(text).empty()) return std::nullopt;
    value.type = 1;  // REG_SZ
    // Stored as UTF-16LE with a two-byte terminator, so "A" becomes 41 00 00 00.
    for (char16_t unit : *string) {
      value.data.push_back(static_cast<BYTE>(unit & 0xFF));
      value.data.push_back(static_cast<BYTE>(unit >> 8));
    }
    value.data.push_back(0);
    value.data.push_back(0);
    return value;
  }
  if (StartsWithFolded(text, u"dword:")) {
    // Fewer than eight digits will do: "dword:10" is 16 and is stored as 10 00 00 00, low byte
    // first.
    std::optional<uint64_t> number = ParseHexNumber(Trim(text.substr(6)), 8);
    if (!number) return std::nullopt;
    value.type = 4;  // REG_DWORD
    for (int shift = 0; shift < 32; shift += 8) value.data.push_back(static_cast<BYTE>(*number >> shift));
    return value;
  }
  if (StartsWithFolded(text, u"hex")) {
    text.remove_prefix(3);
    value.type = 3;  // REG_BINARY
    if (!text.empty() && text.front() == u'(') {
      size_t close = text.find(u')');
      if (close == std::u16string_view::npos) return std::nullopt;
      // The type in the parentheses is hexadecimal as well, so hex(b) gives type 11. Empty
      // parentheses make the line invalid.
      std::optional<uint64_t> type = ParseHexNumber(text.substr(1, close - 1), 8);
      if (!type) return std::nullopt;
      value.type = static_cast<DWORD>(*type);
      text.remove_prefix(close + 1);
    }
    if (text.empty() || text.front() != u':') return std::nullopt;
    std::optional<std::vector<BYTE>> bytes = ParseHexBytes(text.substr(1));
    if (!bytes) return std::nullopt;
    value.data = std::move(*bytes);
    return value;
  }
  return std::nullopt;
}

// Applies lines to the hive one at a time. `current_` is the folded path of the open section, and
// it is unset while values have to be skipped. The hive and the hive name are only referred to, so
// both must outlive the reader.
class Reader {
 public:
  Reader(RegistryHive& hive, std::u16string_view hiveName) : hive_(hive), hiveName_(hiveName) {}

  // The line must start with '[' and end with ']', as ParseRegistryFile checks; that makes it at
  // least two units long and the subtraction below cannot wrap.
  void section(std::u16string_view line) {
    // Reset first, so that values after a section of another hive or a removal do not land in the
    // previous key.
    current_.reset();
    std::u16string_view inner = line.substr(1, line.size() - 2);
    bool removal = !inner.empty() && inner.front() == u'-';
    if (removal) inner.remove_prefix(1);
    // Without a backslash the whole text is the hive name and the path is empty, which means the
    // root.
    size_t cut = inner.find(u'\\');
    std::u16string_view hive = inner.substr(0, cut);
    if (FoldRegistryName(hive) != FoldRegistryName(hiveName_)) return;
    std::u16string path =
        FoldRegistryPath(cut == std::u16string_view::npos ? std::u16string_view() : inner.substr(cut));
    if (removal) {
      removeKey(path);
      return;
    }
    // Creates the key even if no value follows, so that hasKey finds it; a key named before keeps
    // its values.
    hive_.keys[path];
    current_ = path;
  }

  // A value line; one that does not parse changes nothing.
  void value(std::u16string_view line) {
    if (!current_) return;  // a value of a skipped section
    std::u16string name;
    if (line.front() == u'@') {
      line.remove_prefix(1);
    } else {
      std::optional<std::u16string> quoted = TakeQuoted(line);
      if (!quoted) return;
      name = std::move(*quoted);
    }
    line = Trim(line);
    if (line.empty() || line.front() != u'=') return;
    bool remove = false;
    std::optional<RegistryValue> data = ParseData(line.substr(1), remove);
    if (!data) return;
    auto& values = hive_.keys[*current_];
    if (remove) {
      values.erase(FoldRegistryName(name));
    } else {
      // A later line replaces an earlier one, also when the names differ only in case.
      values[FoldRegistryName(name)] = std::move(*data);
    }
  }

 private:
  void removeKey(const std::u16string& path) {
    if (path.empty()) {
      hive_.keys.clear();
      return;
    }
    auto it = hive_.keys.lower_bound(path);
    while (it != hive_.keys.end() && (it->first == path || it->first.starts_with(path + u'\\'))) {
      it = hive_.keys.erase(it);
    }
  }

  RegistryHive& hive_;
  std::u16string_view hiveName_;
  std::optional<std::u16string> current_;
};

}  // namespace

// Backslashes pass through unchanged, so a value name that contains some stays whole.
std::u16string FoldRegistryName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& unit : folded) unit = FoldUnit(unit);
  return folded;
}

// Folds component by component and skips empty ones: "\Software\\X\" becomes "software\x". The
// path thus never starts or ends with a separator.
std::u16string FoldRegistryPath(std::u16string_view path) {
  std::u16string folded;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) {
      if (!folded.empty()) folded.push_back(u'\\');
      folded += FoldRegistryName(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return folded;
}

bool RegistryHive::hasKey(std::u16string_view path) const {
  std::u16string folded = FoldRegistryPath(path);
  if (folded.empty()) return true;
  auto it = keys.lower_bound(folded);
  return it != keys.end() && (it->first == folded || it->first.starts_with(folded + u'\\'));
}

// Returns null too for a key that the file names only through a key below it, since such a key has
// no entry of its own. The pointer stays good while the hive lives and the value is not erased.
const RegistryValue* RegistryHive::findValue(std::u16string_view path, std::u16string_view name) const {
  auto key = keys.find(FoldRegistryPath(path));
  if (key == keys.end()) return nullptr;
  auto value = key->second.find(FoldRegistryName(name));
  return value == key->second.end() ? nullptr : &value->second;
}

RegistryHive ParseRegistryFile(std::string_view bytes, std::u16string_view hiveName) {
  RegistryHive hive;
  Reader reader(hive, hiveName);
  const std::u16string text = Decode(bytes);
  std::vector<std::u16string_view> lines;
  // With `<=` a last line without a line feed is still taken; empty input gives one empty line.
  // The lines are views into `text`, which must stay unchanged until the end.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    lines.push_back(Trim(std::u16string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    std::u16string_view line = lines[i];
    if (line.empty() || line.front() == u';') continue;
    if (line.front() == u'[') {
      if (line.back() == u']') reader.section(line);
      continue;
    }
    if (line.front() != u'"' && line.front() != u'@') continue;  // the editor's first line, or no value
    // A hex value goes on over the following lines while a line ends in '\'.
    std::u16string joined;
    // The search for "=hex" keeps other lines ending in a backslash from swallowing the line after
    // them.
    if (line.back() == u'\\' && line.find(u"=hex") != std::u16string_view::npos) {
      joined.assign(line.substr(0, line.size() - 1));
      while (++i < lines.size()) {
        std::u16string_view next = lines[i];
        bool goesOn = !next.empty() && next.back() == u'\\';
        joined += goesOn ? next.substr(0, next.size() - 1) : next;
        if (!goesOn) break;
      }
      // `joined` is declared outside this block because `line` is now a view of it and is still
      // used below.
      line = joined;
    }
    reader.value(line);
  }
  return hive;
}

}  // namespace postern::platform
