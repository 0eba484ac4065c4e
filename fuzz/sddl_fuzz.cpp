// SDDL text and binary descriptors from outside: a text that parses encodes to
// a self-relative descriptor that decodes to the same parts, and its SIDs
// written as text parse back to the same SIDs. The input as a binary
// descriptor either decodes, and then survives encoding and decoding again,
// or is refused; reading it never leaves its bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/sddl_layout.h"
#include "platform/memory.h"
#include "platform/security.h"

namespace {

using namespace postern::platform::sddl;

void check(bool condition) {
  if (!condition) std::abort();
}

bool SameAcl(const std::optional<Acl>& a, const std::optional<Acl>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->aces.size() != b->aces.size()) return false;
  for (size_t i = 0; i < a->aces.size(); ++i) {
    const Ace& x = a->aces[i];
    const Ace& y = b->aces[i];
    if (x.type != y.type || x.flags != y.flags || x.mask != y.mask || x.objectType != y.objectType ||
        x.inheritedObjectType != y.inheritedObjectType || !(x.sid == y.sid)) {
      return false;
    }
  }
  return true;
}

bool Same(const Descriptor& a, const Descriptor& b) {
  return (a.control | kSelfRelative) == (b.control | kSelfRelative) && a.owner == b.owner && a.group == b.group &&
         SameAcl(a.dacl, b.dacl) && SameAcl(a.sacl, b.sacl);
}

void CheckSidText(const std::optional<Sid>& sid) {
  if (!sid) return;
  const std::optional<Descriptor> again = ParseSddl("O:" + SidToString(*sid));
  check(again && again->owner == sid);
}

void CheckEncoding(const Descriptor& descriptor) {
  const std::vector<uint8_t> bytes = EncodeDescriptor(descriptor);
  const std::optional<Descriptor> decoded = DecodeDescriptor(bytes.data(), bytes.size());
  check(decoded && Same(descriptor, *decoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<Descriptor> parsed = ParseSddl(text);
  if (parsed) {
    CheckEncoding(*parsed);
    CheckSidText(parsed->owner);
    CheckSidText(parsed->group);
  }
  // The public call sees the text only up to its first zero.
  PSECURITY_DESCRIPTOR block = nullptr;
  ULONG length = 0;
  const std::string terminated(text.c_str());
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA(terminated.c_str(), SDDL_REVISION_1, &block, &length)) {
    check(ParseSddl(terminated).has_value());
    check(DecodeDescriptor(static_cast<const uint8_t*>(block), length).has_value());
    LocalFree(block);
  }
  // The bytes as a descriptor, copied so that a read past them is caught.
  std::vector<uint8_t> bytes(data, data + size);
  const std::optional<Descriptor> decoded = DecodeDescriptor(bytes.data(), bytes.size());
  if (decoded) {
    bool fits = true;
    for (const std::optional<Acl>* acl : {&decoded->dacl, &decoded->sacl}) {
      if (*acl && (*acl)->binarySize() > kMaxAclSize) fits = false;
    }
    if (fits) CheckEncoding(*decoded);
  }
  return 0;
}
