// The one place that opens the message store a profile names. Everything
// else holds a MessageStore and never learns its kind.
#pragma once

#include <memory>

#include "provider/base/StoreStatus.h"
#include "provider/profile/Profile.h"
#include "provider/store/MessageStore.h"

namespace postern::provider {

// Opens (making what is missing of it, mode 0700) the profile's store: a
// Maildir++ tree at the profile's `store`, the only kind there is.
StoreStatus OpenProfileStore(const Profile& profile, std::unique_ptr<MessageStore>& store);

}  // namespace postern::provider
