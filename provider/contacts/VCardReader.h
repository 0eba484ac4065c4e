// A reader of vCard 2.1, 3.0 and 4.0 text (RFC 2426, RFC 6350): content lines
// unfolded, parameters split (quoted values, RFC 6868 ^-escapes, 2.1's bare
// parameters), quoted-printable values with their soft line breaks decoded and
// CHARSET values converted to UTF-8. Values keep their backslash escapes, since
// how to split them depends on the property (see UnescapeText, SplitText).
//
// A card with a line that cannot be read, or that does not end, is passed over
// with a warning naming the file and line; the cards around it are read.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace postern::provider {

struct VCardParameter {
  std::string name;                 // upper case
  std::vector<std::string> values;  // unquoted, as written otherwise
};

struct VCardProperty {
  std::string name;  // upper case, without its group ("item1.EMAIL" is EMAIL)
  std::vector<VCardParameter> parameters;
  std::string value;  // decoded (quoted-printable, charset); escapes kept
  size_t line = 0;    // where the property begins

  // Whether parameter `name` holds `value` among its values, without regard to case.
  bool hasParameterValue(std::string_view name, std::string_view value) const;
  // The values of parameter `name`, or none.
  const std::vector<std::string>* parameter(std::string_view name) const;
};

struct VCard {
  size_t line = 0;  // of its BEGIN:VCARD
  std::vector<VCardProperty> properties;

  const VCardProperty* first(std::string_view name) const;
};

std::vector<VCard> ReadVCards(std::string_view text, const std::string& fileName, std::ostream& warnings);
// The same cards handed to `each` one at a time as they are read, so that a
// large book is never held as cards all at once.
void ForEachVCard(std::string_view text, const std::string& fileName, std::ostream& warnings,
                  const std::function<void(VCard&&)>& each);

// A text value with \n \N \, \; \: \\ replaced by what they stand for.
std::string UnescapeText(std::string_view value);
// The parts of a list value split at each `separator` that no backslash
// escapes, each part unescaped.
std::vector<std::string> SplitText(std::string_view value, char separator);

}  // namespace postern::provider
