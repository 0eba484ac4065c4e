/*
 * Converts between the in-memory descriptor structs and one contiguous byte block.
 * EncodeDescriptor appends the parts behind a zeroed header and fills in their offsets as it goes;
 * the sizes that WriteAcl stores come from the binarySize methods, so those methods and the
 * writers must change together. DecodeDescriptor goes the other way, handing each part's start and
 * the bytes left after it to ReadSid or ReadAcl, and a part that fails to parse makes the whole
 * result nullopt.
 */
#include "platform/linux/sddl_layout.h"

#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

namespace postern::platform::sddl {
namespace {

// The bytes are taken in host order, so the little-endian layout holds on a little-endian machine;
// the Put and Set helpers rely on the same.
uint16_t Read16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void Put8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}
// Overwrites bytes already in the buffer: `at` plus the field size must not exceed out.size(),
// since nothing here grows the vector.
void Set16(std::vector<uint8_t>& out, size_t at, uint16_t v) { std::memcpy(out.data() + at, &v, sizeof v); }
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, sizeof v); }

void WriteAcl(const Acl& acl, std::vector<uint8_t>& out) {
  // The header precedes the entries, so the size is computed up front. It and the count are stored
  // in 16 bits; ParseAcl rejects lists too large for that.
  const size_t size = acl.binarySize();
  bool hasObjectAce = false;
  for (const Ace& ace : acl.aces) hasObjectAce = hasObjectAce || ace.isObjectAce();
  Put8(out, hasObjectAce ? kAclRevisionDs : kAclRevision);
  Put8(out, 0);
  Put16(out, static_cast<uint16_t>(size));
  Put16(out, static_cast<uint16_t>(acl.aces.size()));
  Put16(out, 0);
  for (const Ace& ace : acl.aces) {
    Put8(out, ace.type);
    Put8(out, ace.flags);
    Put16(out, static_cast<uint16_t>(ace.binarySize()));
    Put32(out, ace.mask);
    if (ace.isObjectAce()) {
      Put32(out,
            (ace.objectType ? kObjectTypePresent : 0) | (ace.inheritedObjectType ? kInheritedObjectTypePresent : 0));
      if (ace.objectType) out.insert(out.end(), ace.objectType->begin(), ace.objectType->end());
      if (ace.inheritedObjectType)
        out.insert(out.end(), ace.inheritedObjectType->begin(), ace.inheritedObjectType->end());
    }
    WriteSid(ace.sid, out);
  }
}

std::optional<Acl> ReadAcl(const uint8_t* data, size_t available) {
  if (available < kAclHeaderSize) return std::nullopt;
  const size_t size = Read16(data + 2);
  const size_t count = Read16(data + 4);
  if (size < kAclHeaderSize || size > available) return std::nullopt;
  Acl acl;
  size_t at = kAclHeaderSize;
  for (size_t i = 0; i < count; ++i) {
    // `at` cannot pass `size`, as aceSize is checked against the remainder below, so the
    // subtraction does not wrap. The 4 is the access mask.
    if (size - at < kAceHeaderSize + 4) return std::nullopt;
    const uint8_t* p = data + at;
    const size_t aceSize = Read16(p + 2);
    if (aceSize < kAceHeaderSize + 4 || aceSize > size - at) return std::nullopt;
    Ace ace;
    ace.type = p[0];
    ace.flags = p[1];
    ace.mask = Read32(p + 4);
    size_t body = kAceHeaderSize + 4;
    if (ace.isObjectAce()) {
      if (aceSize < body + 4) return std::nullopt;
      const uint32_t present = Read32(p + body);
      body += 4;
      // The GUIDs are packed without gaps. With both present they sit at offsets 12 and 28 and the
      // SID at 44; with only the inherited type, that GUID is at 12 and the SID at 28.
      for (auto [bit, field] : {std::pair{kObjectTypePresent, &ace.objectType},
                                std::pair{kInheritedObjectTypePresent, &ace.inheritedObjectType}}) {
        if (!(present & bit)) continue;
        if (aceSize < body + 16) return std::nullopt;
        Guid guid;
        std::memcpy(guid.data(), p + body, guid.size());
        *field = guid;
        body += 16;
      }
    }
    // ReadSid gets only what is left of this entry, so a SID cannot run into the next one. Bytes
    // after the SID are skipped, because `at` advances by the stored size.
    auto sid = ReadSid(p + body, aceSize - body);
    if (!sid) return std::nullopt;
    ace.sid = std::move(*sid);
    acl.aces.push_back(std::move(ace));
    at += aceSize;
  }
  return acl;
}

}  // namespace

bool Ace::isObjectAce() const {
  return type == kAccessAllowedObject || type == kAccessDeniedObject || type == kSystemAuditObject ||
         type == kSystemAlarmObject;
}

// A plain entry for S-1-22-1-1000 takes 4 + 4 + 16 = 24 bytes; an object entry with both GUIDs
// takes 60. GUIDs set on a non-object type are not counted, just as WriteAcl does not write them.
size_t Ace::binarySize() const {
  size_t size = kAceHeaderSize + 4 + sid.binarySize();
  if (isObjectAce()) size += 4 + (objectType ? 16 : 0) + (inheritedObjectType ? 16 : 0);
  return size;
}

size_t Acl::binarySize() const {
  size_t size = kAclHeaderSize;
  for (const Ace& ace : aces) size += ace.binarySize();
  return size;
}

std::string SidToString(const Sid& sid) {
  char buffer[32];
  if (sid.authority < (uint64_t{1} << 32)) {
    std::snprintf(buffer, sizeof buffer, "S-1-%llu", static_cast<unsigned long long>(sid.authority));
  } else {
    std::snprintf(buffer, sizeof buffer, "S-1-0x%012llX", static_cast<unsigned long long>(sid.authority));
  }
  std::string text = buffer;
  for (uint32_t sub : sid.subAuthorities) {
    text += '-';
    text += std::to_string(sub);
  }
  return text;
}

std::optional<Sid> ReadSid(const uint8_t* data, size_t available) {
  // The length test must come first, as the two leading bytes are read only once 8 are available.
  // A count of 2 then needs 16 bytes in all.
  if (data == nullptr || available < 8 || data[0] != kSidRevision || data[1] > kMaxSubAuthorities) return std::nullopt;
  const size_t count = data[1];
  if (available < 8 + 4 * count) return std::nullopt;
  Sid sid;
  // Most significant byte first: the hex bytes 00 00 00 00 00 16 give 22.
  for (int i = 2; i < 8; ++i) sid.authority = (sid.authority << 8) | data[i];
  for (size_t i = 0; i < count; ++i) sid.subAuthorities.push_back(Read32(data + 8 + 4 * i));
  return sid;
}

void WriteSid(const Sid& sid, std::vector<uint8_t>& out) {
  Put8(out, kSidRevision);
  Put8(out, static_cast<uint8_t>(sid.subAuthorities.size()));
  for (int shift = 40; shift >= 0; shift -= 8) Put8(out, static_cast<uint8_t>(sid.authority >> shift));
  for (uint32_t sub : sid.subAuthorities) Put32(out, sub);
}

std::vector<uint8_t> EncodeDescriptor(const Descriptor& descriptor) {
  std::vector<uint8_t> out(kDescriptorHeaderSize, 0);
  out[0] = 1;  // revision
  Set16(out, 2, static_cast<uint16_t>(descriptor.control | kSelfRelative));
  // Header offsets: owner 4, group 8, SACL 12, DACL 16; 0 means absent.
  if (descriptor.sacl) {
    // The current end of the buffer is where the next part starts, so the offset is stored before
    // the part is appended. With only an owner and a group of 12 bytes each, they land at 20 and
    // 32.
    Set32(out, 12, static_cast<uint32_t>(out.size()));
    WriteAcl(*descriptor.sacl, out);
  }
  if (descriptor.dacl) {
    Set32(out, 16, static_cast<uint32_t>(out.size()));
    WriteAcl(*descriptor.dacl, out);
  }
  if (descriptor.owner) {
    Set32(out, 4, static_cast<uint32_t>(out.size()));
    WriteSid(*descriptor.owner, out);
  }
  if (descriptor.group) {
    Set32(out, 8, static_cast<uint32_t>(out.size()));
    WriteSid(*descriptor.group, out);
  }
  return out;
}

std::optional<Descriptor> DecodeDescriptor(const uint8_t* data, size_t available) {
  if (data == nullptr || available < kDescriptorHeaderSize || data[0] != 1) return std::nullopt;
  Descriptor descriptor;
  descriptor.control = Read16(data + 2);
  if (!(descriptor.control & kSelfRelative)) return std::nullopt;
  const uint32_t ownerAt = Read32(data + 4), groupAt = Read32(data + 8);
  const uint32_t saclAt = Read32(data + 12), daclAt = Read32(data + 16);
  // Offsets into the header are refused too, and `available - at` is at least 1 for the readers.
  auto inside = [&](uint32_t at) { return at >= kDescriptorHeaderSize && at < available; };
  for (auto [at, field] : {std::pair{ownerAt, &descriptor.owner}, std::pair{groupAt, &descriptor.group}}) {
    if (at == 0) continue;
    if (!inside(at)) return std::nullopt;
    *field = ReadSid(data + at, available - at);
    if (!*field) return std::nullopt;
  }
  for (auto [at, present, field] :
       {std::tuple{saclAt, kSaclPresent, &descriptor.sacl}, std::tuple{daclAt, kDaclPresent, &descriptor.dacl}}) {
    if (!(descriptor.control & present) || at == 0) continue;  // absent, or a null ACL
    if (!inside(at)) return std::nullopt;
    *field = ReadAcl(data + at, available - at);
    if (!*field) return std::nullopt;
  }
  return descriptor;
}

}  // namespace postern::platform::sddl
