// What the objects of one opened message store share: the profile it belongs
// to, its store (of the kind the profile names) and its entry identifier.
// Folders, messages and attachments hold it, so that they stay usable after
// the store object goes.
#pragma once

#include <memory>
#include <string>

#include "provider/profile/Profile.h"
#include "provider/store/MessageStore.h"

namespace postern::provider {

struct StoreContext {
  Profile profile;
  std::unique_ptr<MessageStore> store;
  std::string entryId;
};

using SharedStore = std::shared_ptr<const StoreContext>;

}  // namespace postern::provider
