// What the pipe code needs to know of a security descriptor made by
// ConvertStringSecurityDescriptorToSecurityDescriptorA.
//
// A uid counts as granted when an access-allowed entry with a non-zero mask
// names it (its SID S-1-22-1-<uid>, or Everyone "WD" / Authenticated Users
// "AU", which on this platform stand for every uid) and no access-denied
// entry names it, wherever that entry stands. That is stricter than Windows's
// first-match order, never looser. Inherit-only entries and object entries
// limited to an object type grant nothing; integrity labels have no effect.
// A null descriptor is none at all (no restriction); one that cannot be read
// back admits nobody.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/types.h"

namespace postern::platform {

// The uids whose SIDs (S-1-22-1-<uid>) the descriptor's DACL grants any access.
// nullopt when the descriptor has no DACL (no restriction); an empty list when
// its DACL grants nobody. Deny entries remove a uid granted before them.
// An allow-everyone entry grants every uid that no deny entry names; a list
// cannot say so, so that case is nullopt too: code that admits peers one by
// one should ask DescriptorGrantsUid, which also honours the deny entries.
std::optional<std::vector<uint32_t>> GrantedUids(PSECURITY_DESCRIPTOR descriptor);

// Whether the descriptor admits `uid`: true without a DACL (or with a null one).
bool DescriptorGrantsUid(PSECURITY_DESCRIPTOR descriptor, uint32_t uid);

// The self-relative bytes of a descriptor, for a holder that outlives the
// caller's block (which the caller frees); empty when it cannot be read back.
std::vector<uint8_t> CopyDescriptor(PSECURITY_DESCRIPTOR descriptor);

// The uid a thread impersonates (ImpersonateUid), or nullopt.
std::optional<uint32_t> ImpersonatedUid();

}  // namespace postern::platform
