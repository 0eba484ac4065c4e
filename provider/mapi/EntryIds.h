// Entry identifiers of the message store and its folders: four flag bytes (0),
// the provider's 16-byte MAPIUID, a kind byte, then for a folder its number,
// and last the profile's name, so that one profile's identifiers never open
// another's store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "provider/store/MessageStore.h"

namespace postern::provider {

std::string StoreEntryId(std::string_view profileName);
std::string FolderEntryId(std::string_view profileName, StoreFolder folder);
// The folder an identifier names in that profile's store, if it names one.
std::optional<StoreFolder> FolderOfEntryId(std::string_view entryId, std::string_view profileName);

}  // namespace postern::provider
