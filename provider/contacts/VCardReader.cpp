/*
 * Reads vCard text line by line and hands each complete card to a callback. ForEachVCard drives
 * one PhysicalLines cursor and looks for the BEGIN and END lines; ReadProperty takes the lines of
 * one property from the same cursor, parses them with ParseContentLine and decodes the value. The
 * first fault in a card is held until the card closes, so a faulty card yields one warning and is
 * not delivered. UnescapeText and SplitText are separate steps for callers, since the reader
 * leaves backslash escapes in the values.
 */
#include "provider/contacts/VCardReader.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <ostream>

#include "provider/base/Utf8Text.h"

namespace postern::provider {
namespace {

// A card that cannot be read, with the line and the reason for the warning.
struct CardError {
  size_t line;
  std::string what;
};

// Physical lines without their CR LF / LF ends.
struct PhysicalLines {
  // Keeps a view, so the text must outlive this object. peek leaves the position alone; take moves
  // past the line and counts it.
  explicit PhysicalLines(std::string_view text) : text_(text) {}
  bool atEnd() const { return position_ >= text_.size(); }
  // number_ counts the lines already taken, so the next one is one higher and numbering starts at
  // 1.
  size_t nextNumber() const { return number_ + 1; }
  std::string_view peek() const {
    size_t end = text_.find('\n', position_);
    std::string_view line = text_.substr(position_, end == std::string_view::npos ? end : end - position_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  std::string_view take() {
    std::string_view line = peek();
    size_t end = text_.find('\n', position_);
    // A final line break puts the position at the end of the text, so no empty last line is
    // reported after it.
    position_ = end == std::string_view::npos ? text_.size() : end + 1;
    ++number_;
    return line;
  }

 private:
  std::string_view text_;
  size_t position_ = 0;
  size_t number_ = 0;
};

// One logical line: a physical line and the folded lines (beginning with a
// space or tab) that continue it, the one whitespace character dropped.
std::string TakeLogicalLine(PhysicalLines& lines) {
  std::string logical(lines.take());
  while (!lines.atEnd()) {
    std::string_view next = lines.peek();
    // An empty line ends the folding. Otherwise "NOTE:ab" followed by " cd" becomes "NOTE:abcd".
    if (next.empty() || (next[0] != ' ' && next[0] != '\t')) break;
    logical.append(next.substr(1));
    lines.take();
  }
  return logical;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // toupper is undefined for negative values, which plain char can give for non-ASCII bytes,
    // hence the casts.
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool IsNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// RFC 6868: ^n a line break, ^' a double quote, ^^ a caret; any other ^ stays.
std::string DecodeCaret(std::string_view value) {
  std::string decoded;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '^' && i + 1 < value.size()) {
      const char next = value[i + 1];
      if (next == 'n' || next == 'N' || next == '\'' || next == '^') {
        decoded += next == '\'' ? '"' : next == '^' ? '^' : '\n';
        // Skips the second character of the pair, so it cannot start another escape: "^^n" becomes
        // "^n", not a caret and a line break.
        ++i;
        continue;
      }
    }
    decoded += value[i];
  }
  return decoded;
}

// Splits "[group.]NAME;P=a,"b;c";Q:value" into the property, or says why it cannot.
std::optional<std::string> ParseContentLine(std::string_view line, VCardProperty& property) {
  // None returned means success. On an error the property may already hold a name and some
  // parameters, so a caller that tries again must start from a fresh one.
  size_t i = 0;
  size_t nameStart = 0;
  while (i < line.size() && (IsNameCharacter(line[i]) || line[i] == '.')) {
    // Each dot moves the start of the name past it: in "item1.EMAIL" it ends up at 6, which leaves
    // "EMAIL". A name ending in a dot leaves nothing and is refused below.
    if (line[i] == '.') nameStart = i + 1;
    ++i;
  }
  if (i == nameStart) return "a content line without a property name";
  property.name = Upper(line.substr(nameStart, i - nameStart));
  while (i < line.size() && line[i] == ';') {
    ++i;
    const size_t parameterStart = i;
    while (i < line.size() && IsNameCharacter(line[i])) ++i;
    if (i == parameterStart) return "an empty parameter name in " + property.name;
    VCardParameter parameter;
    parameter.name = Upper(line.substr(parameterStart, i - parameterStart));
    if (i < line.size() && line[i] == '=') {
      // Each pass begins on the '=' or on a ',' and steps over it. "TYPE=a,b" gives two values,
      // and "TYPE=" gives one empty value.
      do {
        ++i;
        std::string value;
        if (i < line.size() && line[i] == '"') {
          const size_t close = line.find('"', i + 1);
          if (close == std::string_view::npos) return "an unterminated quoted parameter value in " + property.name;
          value = DecodeCaret(line.substr(i + 1, close - i - 1));
          // Within the quotes ',', ';' and ':' are plain text. Anything other than one of these
          // after the closing quote stops the parsing and fails the ':' check below.
          i = close + 1;
        } else {
          const size_t start = i;
          while (i < line.size() && line[i] != ',' && line[i] != ';' && line[i] != ':' && line[i] != '"') ++i;
          if (i < line.size() && line[i] == '"') return "a quote inside a parameter value of " + property.name;
          value = DecodeCaret(line.substr(start, i - start));
        }
        parameter.values.push_back(std::move(value));
      } while (i < line.size() && line[i] == ',');
    } else {
      // vCard 2.1 names a type or an encoding without "TYPE=" / "ENCODING=".
      const bool encoding = parameter.name == "QUOTED-PRINTABLE" || parameter.name == "BASE64" ||
                            parameter.name == "8BIT" || parameter.name == "7BIT";
      // The bare word becomes the value: "TEL;HOME" is stored as TYPE with the value HOME, so
      // lookups need not know the 2.1 form.
      parameter.values.push_back(parameter.name);
      parameter.name = encoding ? "ENCODING" : "TYPE";
    }
    property.parameters.push_back(std::move(parameter));
  }
  if (i >= line.size() || line[i] != ':') return "no ':' after the name and parameters of " + property.name;
  property.value = std::string(line.substr(i + 1));
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Quoted-printable (RFC 2045): =XX is a byte; an '=' that no two hex digits
// follow is kept as written.
std::string DecodeQuotedPrintable(std::string_view value) {
  std::string decoded;
  for (size_t i = 0; i < value.size(); ++i) {
    // Both digits must lie inside the value, so a cut-off "=4" at the end stays as it is, while
    // "=41" becomes "A".
    if (value[i] == '=' && i + 2 < value.size() && HexDigit(value[i + 1]) >= 0 && HexDigit(value[i + 2]) >= 0) {
      decoded += static_cast<char>(HexDigit(value[i + 1]) * 16 + HexDigit(value[i + 2]));
      i += 2;
    } else {
      decoded += value[i];
    }
  }
  return decoded;
}

// The bytes in `charset` as UTF-8, or none when the charset is unknown or the
// bytes are not of it.
std::optional<std::string> ConvertToUtf8(const std::string& bytes, const std::string& charset) {
  if (EqualsIgnoringCase(charset, "UTF-8") || EqualsIgnoringCase(charset, "US-ASCII")) return bytes;
  iconv_t converter = iconv_open("UTF-8", charset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Four bytes of room for each input byte, and four spare. Should a conversion need more, iconv
  // fails and the result is none, not a shortened text.
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* outPointer = out.data();
  size_t outLeft = out.size();
  const size_t result = iconv(converter, &in, &inLeft, &outPointer, &outLeft);
  // Closed before the result is tested, so the failing path releases the converter too.
  iconv_close(converter);
  if (result == static_cast<size_t>(-1)) return std::nullopt;
  // outLeft is the room not used; cutting it off removes the zero padding.
  out.resize(out.size() - outLeft);
  return out;
}

bool IsQuotedPrintable(const VCardProperty& property) {
  return property.hasParameterValue("ENCODING", "QUOTED-PRINTABLE");
}

// Base64 goes by two names, the short "B" and the full "BASE64"; both must be recognised, or the
// encoded text would go through charset conversion.
bool IsBase64(const VCardProperty& property) {
  return property.hasParameterValue("ENCODING", "B") || property.hasParameterValue("ENCODING", "BASE64");
}

// Parses the line instead of comparing text, so "begin:vcard" or a group before the name also
// matches. The value must be VCARD alone: a trailing space makes it an ordinary line.
bool IsBeginOrEnd(const std::string& line, std::string_view word) {
  VCardProperty property;
  return !ParseContentLine(line, property) && property.name == word && EqualsIgnoringCase(property.value, "VCARD");
}

// The rest of a quoted-printable value: after a soft line break ('=' at the end)
// the next physical line as it stands, spaces and all, and after any other line
// the lines folded onto it. A soft break never takes the card's END.
void TakeQuotedPrintableLines(PhysicalLines& lines, std::string& value) {
  while (!lines.atEnd()) {
    std::string_view next = lines.peek();
    if (!value.empty() && value.back() == '=') {
      // The '=' goes before the END test, so the value is already clear of it if the card closes
      // here. "a=" followed by "b" becomes "ab".
      value.pop_back();
      if (IsBeginOrEnd(std::string(next), "END")) return;
      value.append(next);
    } else if (!next.empty() && (next[0] == ' ' || next[0] == '\t')) {
      value.append(next.substr(1));
    } else {
      return;
    }
    lines.take();
  }
  // Reached when the text runs out; a soft break on its last line has nothing to join and is
  // dropped.
  if (!value.empty() && value.back() == '=') value.pop_back();
}

// Reads the property that begins at the next line of `lines`.
std::optional<CardError> ReadProperty(PhysicalLines& lines, VCardProperty& property) {
  const size_t number = lines.nextNumber();
  property.line = number;
  // Quoted-printable lines are not folded the usual way, so a first line that
  // reads on its own and says so is taken as it stands.
  if (!ParseContentLine(lines.peek(), property) && IsQuotedPrintable(property)) {
    lines.take();
    TakeQuotedPrintableLines(lines, property.value);
    // Decoding must wait until the lines are joined: "=3D" at the end of a line decodes to '=',
    // which would then pass for a soft break.
    property.value = DecodeQuotedPrintable(property.value);
  } else {
    // The trial parse may have left parameters behind, and parsing appends to them, so without
    // this reset they would appear twice.
    property = VCardProperty{};
    property.line = number;
    // The lines are taken even when parsing fails, so the caller's loop still moves forward.
    if (std::optional<std::string> error = ParseContentLine(TakeLogicalLine(lines), property)) {
      return CardError{number, *error};
    }
  }
  // Base64 values stay encoded here, and a charset would describe the decoded bytes, so no
  // conversion applies.
  if (IsBase64(property)) return std::nullopt;
  if (const std::vector<std::string>* charset = property.parameter("CHARSET"); charset && !charset->empty()) {
    std::optional<std::string> converted = ConvertToUtf8(property.value, charset->front());
    if (!converted) return CardError{number, property.name + " is not in its CHARSET " + charset->front()};
    property.value = std::move(*converted);
  }
  return std::nullopt;
}

void Warn(std::ostream& warnings, const std::string& fileName, const CardError& error) {
  warnings << fileName << ":" << error.line << ": a card passed over: " << error.what << "\n";
}

}  // namespace

// Searches every parameter of that name, so "TYPE=HOME;TYPE=PREF" matches both values. The
// parameter name is compared exactly and must be given in upper case.
bool VCardProperty::hasParameterValue(std::string_view parameterName, std::string_view value) const {
  for (const VCardParameter& parameter : parameters) {
    if (parameter.name != parameterName) continue;
    for (const std::string& candidate : parameter.values) {
      if (EqualsIgnoringCase(candidate, value)) return true;
    }
  }
  return false;
}

// Returns the first parameter of that name, even if others follow. The pointer leads into this
// property and ends with it.
const std::vector<std::string>* VCardProperty::parameter(std::string_view parameterName) const {
  for (const VCardParameter& parameter : parameters) {
    if (parameter.name == parameterName) return &parameter.values;
  }
  return nullptr;
}

// The name is compared exactly, so it must be given in upper case without a group. The result
// points into this card and is null when no property matches.
const VCardProperty* VCard::first(std::string_view name) const {
  for (const VCardProperty& property : properties) {
    if (property.name == name) return &property;
  }
  return nullptr;
}

void ForEachVCard(std::string_view text, const std::string& fileName, std::ostream& warnings,
                  const std::function<void(VCard&&)>& each) {
  PhysicalLines lines(text);
  // Set from a BEGIN line until its END, so whether it holds a value tells whether the cursor is
  // inside a card.
  std::optional<VCard> card;
  std::optional<CardError> error;  // the first fault of the open card
  while (!lines.atEnd()) {
    const size_t number = lines.nextNumber();
    const std::string line(lines.peek());
    if (line.find_first_not_of(" \t") == std::string::npos) {
      lines.take();
      continue;
    }
    if (IsBeginOrEnd(line, "BEGIN")) {
      lines.take();
      // A BEGIN inside an open card gives that card up. Its first fault is reported if it had one,
      // otherwise the missing END with the line where the card began.
      if (card) Warn(warnings, fileName, error.value_or(CardError{card->line, "no END:VCARD before the next card"}));
      card = VCard{number, {}};
      error.reset();
      continue;
    }
    if (!card) {
      Warn(warnings, fileName, CardError{number, "text outside a card"});
      lines.take();
      // Passes over the rest of what is not a card in one warning.
      while (!lines.atEnd()) {
        if (IsBeginOrEnd(std::string(lines.peek()), "BEGIN")) break;
        lines.take();
      }
      continue;
    }
    if (IsBeginOrEnd(line, "END")) {
      lines.take();
      if (error) {
        Warn(warnings, fileName, *error);
      } else {
        each(std::move(*card));
      }
      // Moving the card out leaves the optional set, so without the reset the next line would
      // count as inside a card.
      card.reset();
      error.reset();
      continue;
    }
    if (error) {
      // After a fault the rest of the card is skipped without parsing. The BEGIN and END tests
      // above still run on each line, so the reader finds its place again at the next card.
      TakeLogicalLine(lines);
      continue;
    }
    VCardProperty property;
    // Takes at least one line whether it succeeds or fails, which keeps the loop from standing
    // still.
    error = ReadProperty(lines, property);
    if (!error) card->properties.push_back(std::move(property));
  }
  // Text that ends inside a card still gets its warning, since no END came to report the fault or
  // deliver the card.
  if (card) Warn(warnings, fileName, error.value_or(CardError{card->line, "the file ends before END:VCARD"}));
}

// Holds every card in memory at once; ForEachVCard suits large books better.
std::vector<VCard> ReadVCards(std::string_view text, const std::string& fileName, std::ostream& warnings) {
  std::vector<VCard> cards;
  ForEachVCard(text, fileName, warnings, [&](VCard&& card) { cards.push_back(std::move(card)); });
  return cards;
}

std::string UnescapeText(std::string_view value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      // Consumes the escaped character, so a doubled backslash before an n gives a backslash and
      // an n, not a line break. A lone backslash at the end is kept.
      const char next = value[++i];
      text += next == 'n' || next == 'N' ? '\n' : next;
    } else {
      text += value[i];
    }
  }
  return text;
}

std::vector<std::string> SplitText(std::string_view value, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs one step past the last character so that the final part is added too. An empty value
  // therefore gives one empty part, and "a;" split at ';' gives "a" and an empty part.
  for (size_t i = 0; i <= value.size(); ++i) {
    // Steps over the escaped character so that it cannot split. Unescaping comes after the split,
    // because by then an escaped separator would look like a real one: "a\;b;c" gives "a;b" and
    // "c".
    if (i + 1 < value.size() && value[i] == '\\') {
      ++i;
      continue;
    }
    if (i == value.size() || value[i] == separator) {
      parts.push_back(UnescapeText(value.substr(start, i - start)));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace postern::provider
