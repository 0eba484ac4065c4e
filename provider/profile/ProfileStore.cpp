#include "provider/profile/ProfileStore.h"

#include "provider/store/MaildirStore.h"

namespace postern::provider {

// A second kind (an IMAP account's folders, kept as local files) plugs in
// here: a key of its own in profiles.toml, read into Profile by
// ProfileLoader.cpp (which also checks a Maildir's root as it loads, and
// would check the new kind's settings instead), a class of provider/store/
// that implements MessageStore, and a branch below on that key. A profile
// without the key stays a Maildir, so existing files keep their meaning.
StoreStatus OpenProfileStore(const Profile& profile, std::unique_ptr<MessageStore>& store) {
  std::unique_ptr<MaildirStore> maildir;
  StoreStatus status = MaildirStore::Open(profile.store, maildir);
  if (status.ok()) store = std::move(maildir);
  return status;
}

}  // namespace postern::provider
