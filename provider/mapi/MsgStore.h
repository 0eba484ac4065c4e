// The profile's message store as an IMsgStore. Its properties name the
// folders (PR_IPM_OUTBOX_ENTRYID, PR_IPM_SENTMAIL_ENTRYID,
// PR_IPM_WASTEBASKET_ENTRYID) and, when the profile has max_submit_kb, its
// PR_MAX_SUBMIT_MESSAGE_SIZE in KiB; OpenEntry opens those folders (and the
// Inbox, the root, for an empty identifier).
#pragma once

#include "mapi/Interfaces.h"
#include "provider/mapi/PropObject.h"
#include "provider/mapi/StoreContext.h"

namespace postern::provider {

class MsgStore : public PropObject<IMsgStore> {
 public:
  explicit MsgStore(SharedStore store);

  HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objectType,
                    LPUNKNOWN* object) override;

 protected:
  SCODE refuses(ULONG tag) const override;

 private:
  SharedStore store_;
};

// Opens (making what is missing of it, mode 0700) the profile's store.
HRESULT OpenMessageStore(const Profile& profile, LPMDB* store);

}  // namespace postern::provider
