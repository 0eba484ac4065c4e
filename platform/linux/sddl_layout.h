// The self-relative binary form of SIDs, ACLs and security descriptors, as
// Win32 lays them out: what the SDDL parser writes and the token and pipe code
// read. All multi-byte fields are little-endian except a SID's 48-bit
// identifier authority, which is big-endian. Fields are read and written with
// memcpy, since a SID inside a descriptor has no alignment guarantee.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace postern::platform::sddl {

// Descriptor control bits.
constexpr uint16_t kOwnerDefaulted = 0x0001;
constexpr uint16_t kDaclPresent = 0x0004;
constexpr uint16_t kSaclPresent = 0x0010;
constexpr uint16_t kDaclAutoInheritReq = 0x0100;
constexpr uint16_t kSaclAutoInheritReq = 0x0200;
constexpr uint16_t kDaclAutoInherited = 0x0400;
constexpr uint16_t kSaclAutoInherited = 0x0800;
constexpr uint16_t kDaclProtected = 0x1000;
constexpr uint16_t kSaclProtected = 0x2000;
constexpr uint16_t kSelfRelative = 0x8000;

// ACE types.
constexpr uint8_t kAccessAllowed = 0x00;
constexpr uint8_t kAccessDenied = 0x01;
constexpr uint8_t kSystemAudit = 0x02;
constexpr uint8_t kSystemAlarm = 0x03;
constexpr uint8_t kAccessAllowedObject = 0x05;
constexpr uint8_t kAccessDeniedObject = 0x06;
constexpr uint8_t kSystemAuditObject = 0x07;
constexpr uint8_t kSystemAlarmObject = 0x08;
constexpr uint8_t kMandatoryLabel = 0x11;
constexpr uint8_t kScopedPolicyId = 0x13;

// ACE flags.
constexpr uint8_t kInheritOnly = 0x08;

// Object ACE flags: which of the two GUIDs follow the mask.
constexpr uint32_t kObjectTypePresent = 0x1;
constexpr uint32_t kInheritedObjectTypePresent = 0x2;

constexpr uint8_t kSidRevision = 1;
constexpr size_t kMaxSubAuthorities = 15;
constexpr uint8_t kAclRevision = 2;
constexpr uint8_t kAclRevisionDs = 4;  // needed once an ACL holds object ACEs

constexpr size_t kDescriptorHeaderSize = 20;
constexpr size_t kAclHeaderSize = 8;
constexpr size_t kAceHeaderSize = 4;

using Guid = std::array<uint8_t, 16>;

struct Sid {
  uint64_t authority = 0;  // 48 bits
  std::vector<uint32_t> subAuthorities;

  bool operator==(const Sid&) const = default;
  size_t binarySize() const { return 8 + 4 * subAuthorities.size(); }
};

struct Ace {
  uint8_t type = 0;
  uint8_t flags = 0;
  uint32_t mask = 0;
  std::optional<Guid> objectType;
  std::optional<Guid> inheritedObjectType;
  Sid sid;

  bool isObjectAce() const;
  size_t binarySize() const;
};

struct Acl {
  std::vector<Ace> aces;

  size_t binarySize() const;  // must fit the 16-bit size field
};

constexpr size_t kMaxAclSize = 0xFFFF;

struct Descriptor {
  uint16_t control = 0;
  std::optional<Sid> owner;
  std::optional<Sid> group;
  // With the present bit set and no value, the ACL is a null ACL.
  std::optional<Acl> dacl;
  std::optional<Acl> sacl;
};

// S-1-<authority>-<sub>…; the authority is written in hex from 2^32 on.
std::string SidToString(const Sid& sid);

// The binary SID at `data`; nullopt when its revision or count is invalid.
// `available` bounds the bytes that may be read.
std::optional<Sid> ReadSid(const uint8_t* data, size_t available);
void WriteSid(const Sid& sid, std::vector<uint8_t>& out);

// The self-relative form, header first.
std::vector<uint8_t> EncodeDescriptor(const Descriptor& descriptor);
// Reads a self-relative descriptor of at most `available` bytes back into its
// parts; nullopt when an offset or size points outside it.
std::optional<Descriptor> DecodeDescriptor(const uint8_t* data, size_t available);

// Parses SDDL text; nullopt for malformed text.
std::optional<Descriptor> ParseSddl(const std::string& text);

}  // namespace postern::platform::sddl
