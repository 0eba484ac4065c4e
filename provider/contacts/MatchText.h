// Names as the address book looks them up: the form in which a typed name and
// a contact's names are compared, and where their words begin. People type
// names on whatever keyboard they have, in whatever case, so the form drops
// what they cannot or do not type: case (full Unicode case folding: "Straße"
// is "strasse") and accents and other combining marks (after compatibility
// decomposition: "Müller" is "muller", "ﬁ" is "fi"). Letters that are not a
// letter and a mark stay as they are: "Ørsted" is "ørsted", not "orsted".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace postern::provider {

// The matching form of UTF-8 `text`; bytes that are not UTF-8 are replaced
// (U+FFFD) first.
std::string MatchForm(std::string_view text);

// Where the words of a matching form begin: at the first character of each
// run of letters and digits ("dr. o'brien-smith" begins words at 0, 4, 6 and
// 12).
std::vector<size_t> WordStarts(std::string_view form);

}  // namespace postern::provider
