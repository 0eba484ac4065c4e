// The session of MAPILogonEx on one profile: the stores table (the profile's
// store, PR_DEFAULT_STORE true), OpenMsgStore of that store, OpenAddressBook
// over the profile's contacts, the compose form (PrepareForm / ShowForm) and
// Logoff, after which every call answers MAPI_E_END_OF_SESSION.
#pragma once

#include <map>

#include "mapi/Interfaces.h"
#include "provider/mapi/Unknown.h"
#include "provider/profile/Profile.h"

namespace postern::provider {

class Session : public Unknown<IMAPISession> {
 public:
  explicit Session(Profile profile);
  ~Session() override;

  HRESULT GetMsgStoresTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT OpenMsgStore(ULONG_PTR uiParam, ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                       LPMDB* store) override;
  HRESULT OpenAddressBook(ULONG_PTR uiParam, LPCIID iid, ULONG flags, LPADRBOOK* addressBook) override;
  HRESULT Logoff(ULONG_PTR uiParam, ULONG flags, ULONG reserved) override;
  // Saves the prepared message in Drafts and starts the profile's compose
  // command on it; the token's message is released whatever the outcome.
  HRESULT ShowForm(ULONG_PTR uiParam, LPMDB store, LPMAPIFOLDER parentFolder, LPCIID iid, ULONG messageToken,
                   LPMESSAGE messageSent, ULONG flags, ULONG messageStatus, ULONG messageFlags, ULONG access,
                   LPSTR messageClass) override;
  // Holds a reference to one of this provider's messages under a new token.
  HRESULT PrepareForm(LPCIID iid, LPMESSAGE message, ULONG* messageToken) override;

  const Profile& profile() const { return profile_; }

 private:
  Profile profile_;
  bool loggedOff_ = false;
  ULONG lastToken_ = 0;
  std::map<ULONG, LPMESSAGE> prepared_;
};

}  // namespace postern::provider
