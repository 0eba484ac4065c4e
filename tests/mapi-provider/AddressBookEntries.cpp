/*
 * Reads the address book out of the script and answers lookups on it by name, by id and by
 * position. Nothing is cached: each lookup calls addressBookEntries again, and the indexes it
 * returns refer to that function's filtered list. The values of a found entry then pass through
 * recipientValues to become a property array.
 */
#include "AddressBookEntries.h"

#include <cctype>

#include "Script.h"
#include "mapi/Flags.h"
#include "mapi/Tags.h"

namespace testmapi {
namespace {

std::string lower(std::string text) {
  // The cast matters: std::tolower is undefined for negative char values other than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Comparison is exact and case-sensitive. The display name is used only when "match" is absent; a
// "match" of an unusable kind, such as a number, matches nothing.
bool matches(const Json& entry, const std::string& name) {
  auto match = entry.find("match");
  if (match == entry.end()) {
    const Json* displayName = findValue(entryValues(entry), PR_DISPLAY_NAME_A);
    return displayName != nullptr && displayName->is_string() && displayName->get<std::string>() == name;
  }
  if (match->is_string()) return match->get<std::string>() == name;
  if (match->is_array()) {
    for (const Json& candidate : *match) {
      if (candidate.is_string() && candidate.get<std::string>() == name) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<Json> addressBookEntries() {
  std::vector<Json> entries;
  Json book = scriptValue("addressBook");
  if (!book.is_array()) return entries;
  for (Json& entry : book) {
    // Elements that are not objects are dropped and take no index: in ["x", A, B], with A and B
    // objects, A is 0 and B is 1. Indexes written in the script must count this way.
    if (entry.is_object()) entries.push_back(std::move(entry));
  }
  return entries;
}

const Row& entryValues(const Json& entry) {
  // Static, so that the reference returned for an entry without values stays valid.
  static const Row kNone = Json::array();
  auto values = entry.find("values");
  return values != entry.end() && values->is_array() ? *values : kNone;
}

std::vector<size_t> entriesMatching(const std::string& name) {
  std::vector<size_t> found;
  std::vector<Json> entries = addressBookEntries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (matches(entries[i], name)) found.push_back(i);
  }
  return found;
}

// Letter case of the hex digits does not matter, and the first entry wins if several share an id.
// An empty id finds nothing.
std::optional<size_t> entryWithId(const std::string& hex) {
  if (hex.empty()) return std::nullopt;
  std::vector<Json> entries = addressBookEntries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Json* id = findValue(entryValues(entries[i]), PR_ENTRYID);
    if (id != nullptr && id->is_string() && lower(id->get<std::string>()) == lower(hex)) return i;
  }
  return std::nullopt;
}

ULONG entryObjectType(const Json& entry) {
  auto explicitType = entry.find("objectType");
  if (explicitType != entry.end()) return static_cast<ULONG>(jsonNumber(*explicitType));
  const Json* type = findValue(entryValues(entry), PR_OBJECT_TYPE);
  if (type != nullptr) return static_cast<ULONG>(jsonNumber(*type));
  // The mere presence of "members" decides here, even if it is not an array.
  return entry.contains("members") ? MAPI_DISTLIST : MAPI_MAILUSER;
}

// Bad members are skipped, so there can be fewer rows than members. With four entries, [2, 9,
// [...]] gives two rows: the values of entry 2 and the inline row.
Json memberRows(const Json& entry) {
  Json rows = Json::array();
  auto members = entry.find("members");
  if (members == entry.end() || !members->is_array()) return rows;
  std::vector<Json> entries = addressBookEntries();
  for (const Json& member : *members) {
    if (member.is_number()) {
      size_t index = static_cast<size_t>(jsonNumber(member));
      if (index < entries.size()) rows.push_back(entryValues(entries[index]));
    } else if (member.is_array()) {
      rows.push_back(member);
    }
  }
  return rows;
}

SCODE recipientValues(const Row& row, std::optional<LONG> recipientType, ULONG* count, LPSPropValue* values) {
  // Works on a copy, so the type is never added to the script entry's own row. Anything but an
  // array counts as an empty row.
  Row withType = row.is_array() ? row : Json::array();
  if (recipientType) withType.push_back({{"tag", hex32(PR_RECIPIENT_TYPE)}, {"value", *recipientType}});
  return buildPropArray(withType, nullptr, count, values);
}

}  // namespace testmapi
