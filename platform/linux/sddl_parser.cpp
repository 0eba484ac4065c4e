// SDDL text to the parts of a descriptor. The grammar accepted:
//   descriptor := component*            (each of O: G: D: S: at most once, any order)
//   O:sid  G:sid  D:aclflags ace*  S:aclflags ace*
//   aclflags   := { "P" | "AI" | "AR" | "NO_ACCESS_CONTROL" }
//   ace        := "(" type ";" aceflags ";" rights ";" guid? ";" guid? ";" sid ")"
//   sid        := two-letter alias | "S-1-" authority { "-" subauthority }
// Conditional and resource-attribute ACEs (seven fields) are not supported and
// rejected, as is anything else the grammar does not produce: blanks, unknown
// codes, numbers that overflow, ACE types in the wrong list, oversized ACLs.
#include <cctype>
#include <cstring>
#include <string_view>

#include "platform/linux/sddl_layout.h"

namespace postern::platform::sddl {
namespace {

struct Code {
  const char* text;
  uint32_t value;
};

constexpr Code kAceTypes[] = {
    {"A", kAccessAllowed},        {"D", kAccessDenied},        {"AU", kSystemAudit},       {"AL", kSystemAlarm},
    {"OA", kAccessAllowedObject}, {"OD", kAccessDeniedObject}, {"OU", kSystemAuditObject}, {"OL", kSystemAlarmObject},
    {"ML", kMandatoryLabel},      {"SP", kScopedPolicyId},
};

constexpr Code kAceFlags[] = {
    {"OI", 0x01}, {"CI", 0x02}, {"NP", 0x04}, {"IO", 0x08}, {"ID", 0x10}, {"CR", 0x20}, {"SA", 0x40}, {"FA", 0x80},
};

// Four rights a line, grouped by kind.
// clang-format off
constexpr Code kRights[] = {
    // generic
    {"GA", 0x10000000}, {"GX", 0x20000000}, {"GW", 0x40000000}, {"GR", 0x80000000},
    // standard
    {"SD", 0x00010000}, {"RC", 0x00020000}, {"WD", 0x00040000}, {"WO", 0x00080000},
    // directory service
    {"CC", 0x00000001}, {"DC", 0x00000002}, {"LC", 0x00000004}, {"SW", 0x00000008},
    {"RP", 0x00000010}, {"WP", 0x00000020}, {"DT", 0x00000040}, {"LO", 0x00000080}, {"CR", 0x00000100},
    // file
    {"FA", 0x001F01FF}, {"FR", 0x00120089}, {"FW", 0x00120116}, {"FX", 0x001200A0},
    // registry key
    {"KA", 0x000F003F}, {"KR", 0x00020019}, {"KW", 0x00020006}, {"KX", 0x00020019},
    // mandatory label policy
    {"NW", 0x00000001}, {"NR", 0x00000002}, {"NX", 0x00000004},
};
// clang-format on

struct Alias {
  const char* text;
  const char* sid;
};

// Well-known SIDs that need no domain. Domain-relative aliases (DA, DU, …)
// have no meaning on this platform and are rejected.
constexpr Alias kAliases[] = {
    {"WD", "S-1-1-0"},      {"CO", "S-1-3-0"},      {"CG", "S-1-3-1"},      {"OW", "S-1-3-4"},
    {"NU", "S-1-5-2"},      {"IU", "S-1-5-4"},      {"SU", "S-1-5-6"},      {"AN", "S-1-5-7"},
    {"ED", "S-1-5-9"},      {"PS", "S-1-5-10"},     {"AU", "S-1-5-11"},     {"RC", "S-1-5-12"},
    {"SY", "S-1-5-18"},     {"LS", "S-1-5-19"},     {"NS", "S-1-5-20"},     {"BA", "S-1-5-32-544"},
    {"BU", "S-1-5-32-545"}, {"BG", "S-1-5-32-546"}, {"PU", "S-1-5-32-547"}, {"AO", "S-1-5-32-548"},
    {"SO", "S-1-5-32-549"}, {"PO", "S-1-5-32-550"}, {"BO", "S-1-5-32-551"}, {"RE", "S-1-5-32-552"},
    {"RU", "S-1-5-32-554"}, {"RD", "S-1-5-32-555"}, {"NO", "S-1-5-32-556"}, {"AC", "S-1-15-2-1"},
    {"LW", "S-1-16-4096"},  {"ME", "S-1-16-8192"},  {"MP", "S-1-16-8448"},  {"HI", "S-1-16-12288"},
    {"SI", "S-1-16-16384"},
};

template <size_t N>
std::optional<uint32_t> Lookup(const Code (&table)[N], std::string_view text) {
  for (const Code& code : table) {
    if (text == code.text) return code.value;
  }
  return std::nullopt;
}

// A sequence of two-letter codes, or empty.
template <size_t N>
std::optional<uint32_t> ParseCodes(const Code (&table)[N], std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = 0; i < text.size(); i += 2) {
    auto code = Lookup(table, text.substr(i, 2));
    if (!code) return std::nullopt;
    value |= *code;
  }
  return value;
}

// An unsigned number in decimal, or in hex after "0x", that fits `limit`.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t limit) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (value > (limit - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::optional<Sid> ParseSidText(std::string_view text);

std::optional<Sid> ParseNumericSid(std::string_view text) {
  if (text.substr(0, 4) != "S-1-") return std::nullopt;
  text.remove_prefix(4);
  Sid sid;
  bool first = true;
  while (true) {
    const size_t dash = text.find('-');
    const std::string_view piece = text.substr(0, dash);
    if (first) {
      auto authority = ParseNumber(piece, (uint64_t{1} << 48) - 1);
      if (!authority) return std::nullopt;
      sid.authority = *authority;
      first = false;
    } else {
      // Sub-authorities are decimal only.
      if (piece.size() > 1 && (piece[1] == 'x' || piece[1] == 'X')) return std::nullopt;
      auto sub = ParseNumber(piece, 0xFFFFFFFFu);
      if (!sub || sid.subAuthorities.size() == kMaxSubAuthorities) return std::nullopt;
      sid.subAuthorities.push_back(static_cast<uint32_t>(*sub));
    }
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  return sid;
}

std::optional<Sid> ParseSidText(std::string_view text) {
  if (text.size() == 2) {
    for (const Alias& alias : kAliases) {
      if (text == alias.text) return ParseNumericSid(alias.sid);
    }
    return std::nullopt;
  }
  return ParseNumericSid(text);
}

// xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx; the first three groups are stored
// little-endian, the last eight bytes in order, as Win32 GUIDs are.
std::optional<Guid> ParseGuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string hex;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dashHere = i == 8 || i == 13 || i == 18 || i == 23;
    if (dashHere != (text[i] == '-')) return std::nullopt;
    if (!dashHere) {
      if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
      hex += text[i];
    }
  }
  uint8_t bytes[16];
  for (size_t i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(*ParseNumber("0x" + hex.substr(2 * i, 2), 0xFF));
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  Guid guid;
  for (size_t i = 0; i < 16; ++i) guid[i] = bytes[order[i]];
  return guid;
}

std::optional<uint32_t> ParseRights(std::string_view text) {
  if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
    auto value = ParseNumber(text, 0xFFFFFFFFu);
    if (!value) return std::nullopt;
    return static_cast<uint32_t>(*value);
  }
  return ParseCodes(kRights, text);
}

bool BelongsInDacl(uint8_t type) {
  return type == kAccessAllowed || type == kAccessDenied || type == kAccessAllowedObject || type == kAccessDeniedObject;
}

std::optional<Ace> ParseAce(std::string_view text, bool inDacl) {
  std::string_view fields[6];
  for (size_t i = 0; i < 6; ++i) {
    const size_t semicolon = text.find(';');
    if ((semicolon == std::string_view::npos) != (i == 5)) return std::nullopt;
    fields[i] = text.substr(0, semicolon);
    if (i < 5) text.remove_prefix(semicolon + 1);
  }
  Ace ace;
  auto type = Lookup(kAceTypes, fields[0]);
  if (!type || BelongsInDacl(static_cast<uint8_t>(*type)) != inDacl) return std::nullopt;
  ace.type = static_cast<uint8_t>(*type);
  auto flags = ParseCodes(kAceFlags, fields[1]);
  auto rights = ParseRights(fields[2]);
  if (!flags || !rights) return std::nullopt;
  ace.flags = static_cast<uint8_t>(*flags);
  ace.mask = *rights;
  for (auto [field, target] : {std::pair{fields[3], &ace.objectType}, std::pair{fields[4], &ace.inheritedObjectType}}) {
    if (field.empty()) continue;
    // Only object ACEs carry GUIDs.
    if (!ace.isObjectAce()) return std::nullopt;
    *target = ParseGuid(field);
    if (!*target) return std::nullopt;
  }
  auto sid = ParseSidText(fields[5]);
  if (!sid) return std::nullopt;
  ace.sid = std::move(*sid);
  return ace;
}

// "D:" or "S:" content. Sets the list's control bits; a null ACL leaves `acl` empty.
bool ParseAcl(std::string_view text, bool isDacl, uint16_t& control, std::optional<Acl>& acl) {
  control |= isDacl ? kDaclPresent : kSaclPresent;
  bool isNull = false;
  while (!text.empty() && text[0] != '(') {
    constexpr std::string_view kNoAccessControl = "NO_ACCESS_CONTROL";
    if (text.substr(0, kNoAccessControl.size()) == kNoAccessControl) {
      isNull = true;
      text.remove_prefix(kNoAccessControl.size());
    } else if (text.substr(0, 2) == "AI") {
      control |= isDacl ? kDaclAutoInherited : kSaclAutoInherited;
      text.remove_prefix(2);
    } else if (text.substr(0, 2) == "AR") {
      control |= isDacl ? kDaclAutoInheritReq : kSaclAutoInheritReq;
      text.remove_prefix(2);
    } else if (text[0] == 'P') {
      control |= isDacl ? kDaclProtected : kSaclProtected;
      text.remove_prefix(1);
    } else {
      return false;
    }
  }
  if (isNull) {
    acl.reset();
    return text.empty();  // a null ACL holds no entries
  }
  Acl result;
  while (!text.empty()) {
    if (text[0] != '(') return false;
    const size_t close = text.find(')');
    if (close == std::string_view::npos) return false;
    auto ace = ParseAce(text.substr(1, close - 1), isDacl);
    if (!ace) return false;
    result.aces.push_back(std::move(*ace));
    text.remove_prefix(close + 1);
  }
  if (result.aces.size() > 0xFFFF || result.binarySize() > kMaxAclSize) return false;
  acl = std::move(result);
  return true;
}

bool IsComponentStart(std::string_view text, size_t at) {
  return at + 1 < text.size() && text[at + 1] == ':' && std::strchr("OGDS", text[at]) != nullptr && text[at] != '\0';
}

}  // namespace

std::optional<Descriptor> ParseSddl(const std::string& input) {
  const std::string_view text = input;
  Descriptor descriptor;
  bool seen[4] = {};
  size_t at = 0;
  while (at < text.size()) {
    if (!IsComponentStart(text, at)) return std::nullopt;
    const char kind = text[at];
    // A component runs to the next "X:" outside parentheses.
    size_t end = at + 2;
    int depth = 0;
    for (; end < text.size(); ++end) {
      if (text[end] == '(') ++depth;
      if (text[end] == ')') --depth;
      if (depth == 0 && IsComponentStart(text, end)) break;
    }
    const std::string_view body = text.substr(at + 2, end - at - 2);
    const int index = static_cast<int>(std::strchr("OGDS", kind) - "OGDS");
    if (seen[index]) return std::nullopt;
    seen[index] = true;
    switch (kind) {
      case 'O':
      case 'G': {
        auto sid = ParseSidText(body);
        if (!sid) return std::nullopt;
        (kind == 'O' ? descriptor.owner : descriptor.group) = std::move(*sid);
        break;
      }
      case 'D':
        if (!ParseAcl(body, true, descriptor.control, descriptor.dacl)) return std::nullopt;
        break;
      default:
        if (!ParseAcl(body, false, descriptor.control, descriptor.sacl)) return std::nullopt;
        break;
    }
    at = end;
  }
  return descriptor;
}

}  // namespace postern::platform::sddl
