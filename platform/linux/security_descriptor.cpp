/*
 * Turns SDDL text into a LocalAlloc block holding a self-relative descriptor, and answers from
 * such a block which uids its DACL admits. Nothing is cached: a query decodes the block again.
 * GrantedUids and DescriptorGrantsUid both take an entry's meaning from EffectOf and its subject
 * from IsEveryone and UidOf, so a change to those helpers shifts both answers. One collects uids
 * and subtracts the denied ones, the other tests a single uid.
 */
#include "platform/linux/security_descriptor.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/error.h"
#include "platform/linux/sddl_layout.h"
#include "platform/memory.h"
#include "platform/security.h"

namespace postern::platform {
namespace {

using sddl::Ace;
using sddl::Sid;

// The descriptors come from the converter below, so their extent is known to
// be consistent; the decoder still checks every offset against the others.
std::optional<sddl::Descriptor> Decode(PSECURITY_DESCRIPTOR descriptor) {
  return sddl::DecodeDescriptor(static_cast<const uint8_t*>(descriptor), std::numeric_limits<size_t>::max() / 2);
}

bool IsEveryone(const Sid& sid) {
  return sid == Sid{1, {0}} ||  // S-1-1-0 Everyone
         sid == Sid{5, {11}};   // S-1-5-11 Authenticated Users
}

std::optional<uint32_t> UidOf(const Sid& sid) {
  // S-1-22-1-1000 yields 1000. A SID of another shape yields nullopt, so GrantedUids skips its
  // entry unless it stands for everyone.
  if (sid.authority == 22 && sid.subAuthorities.size() == 2 && sid.subAuthorities[0] == 1) {
    return sid.subAuthorities[1];
  }
  return std::nullopt;
}

enum class Effect { None, Allow, Deny };

Effect EffectOf(const Ace& ace) {
  if (ace.mask == 0 || (ace.flags & sddl::kInheritOnly)) return Effect::None;
  switch (ace.type) {
    case sddl::kAccessAllowed:
      return Effect::Allow;
    case sddl::kAccessAllowedObject:
      // Without an object type the entry acts like a plain allow. The deny case below ignores the
      // type, so a deny limited to one object type still denies the uid altogether.
      return ace.objectType ? Effect::None : Effect::Allow;
    case sddl::kAccessDenied:
    case sddl::kAccessDeniedObject:
      return Effect::Deny;
    default:
      return Effect::None;
  }
}

bool Names(const Ace& ace, uint32_t uid) { return IsEveryone(ace.sid) || UidOf(ace.sid) == uid; }

}  // namespace

std::optional<std::vector<uint32_t>> GrantedUids(PSECURITY_DESCRIPTOR descriptor) {
  if (descriptor == nullptr) return std::nullopt;
  auto parts = Decode(descriptor);
  if (!parts) return std::vector<uint32_t>{};  // unreadable: admit nobody
  if (!parts->dacl) return std::nullopt;
  std::vector<uint32_t> allowed, denied;
  bool everyone = false;
  for (const Ace& ace : parts->dacl->aces) {
    const Effect effect = EffectOf(ace);
    if (effect == Effect::None) continue;
    if (IsEveryone(ace.sid)) {
      // This wins even after an allow-everyone entry, which is why `everyone` is acted on only
      // after the loop.
      if (effect == Effect::Deny) return std::vector<uint32_t>{};
      everyone = true;
    } else if (auto uid = UidOf(ace.sid)) {
      (effect == Effect::Allow ? allowed : denied).push_back(*uid);
    }
  }
  if (everyone) return std::nullopt;
  std::sort(allowed.begin(), allowed.end());
  allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
  // Denied uids go once the whole list has been read, so position does not matter: deny 1000,
  // allow 1000, allow 1001 leaves {1001}.
  std::erase_if(allowed, [&](uint32_t uid) { return std::find(denied.begin(), denied.end(), uid) != denied.end(); });
  return allowed;
}

bool DescriptorGrantsUid(PSECURITY_DESCRIPTOR descriptor, uint32_t uid) {
  if (descriptor == nullptr) return true;
  auto parts = Decode(descriptor);
  if (!parts) return false;
  if (!parts->dacl) return true;
  bool allowed = false;
  for (const Ace& ace : parts->dacl->aces) {
    if (!Names(ace, uid)) continue;
    switch (EffectOf(ace)) {
      case Effect::Deny:
        return false;
      case Effect::Allow:
        // No early return here, since a later entry may still deny the uid.
        allowed = true;
        break;
      case Effect::None:
        break;
    }
  }
  return allowed;
}

// The block's length is not passed in, so the parts are decoded and encoded again; their order and
// offsets may differ from the source.
std::vector<uint8_t> CopyDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  auto parts = descriptor ? Decode(descriptor) : std::nullopt;
  return parts ? sddl::EncodeDescriptor(*parts) : std::vector<uint8_t>{};
}

}  // namespace postern::platform

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor,
                                                          ULONG* length) {
  if (text == nullptr || descriptor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (revision != SDDL_REVISION_1) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  try {
    auto parts = postern::platform::sddl::ParseSddl(text);
    if (!parts) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const std::vector<uint8_t> bytes = postern::platform::sddl::EncodeDescriptor(*parts);
    // The out parameters are written only after this allocation succeeds, so a failed call leaves
    // them untouched.
    void* block = LocalAlloc(LMEM_FIXED, bytes.size());
    if (block == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    std::memcpy(block, bytes.data(), bytes.size());
    *descriptor = block;
    if (length != nullptr) *length = static_cast<ULONG>(bytes.size());
    return TRUE;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}
