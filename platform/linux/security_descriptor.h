// What the pipe code needs to know of a security descriptor made by
// ConvertStringSecurityDescriptorToSecurityDescriptorA.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/types.h"

namespace postern::platform {

// The uids whose SIDs (S-1-22-1-<uid>) the descriptor's DACL grants any access.
// nullopt when the descriptor has no DACL (no restriction); an empty list when
// its DACL grants nobody. Deny entries remove a uid granted before them.
std::optional<std::vector<uint32_t>> GrantedUids(PSECURITY_DESCRIPTOR descriptor);

// The uid a thread impersonates (ImpersonateUid), or nullopt.
std::optional<uint32_t> ImpersonatedUid();

}  // namespace postern::platform
