// The session that MAPILogonEx hands out. The stores table comes from the
// script's "storesTable", and OpenMsgStore opens the store of the row whose
// PR_ENTRYID it is given. PrepareForm holds a reference to the message under a
// token until ShowForm takes it (or the session ends). OpenAddressBook opens
// the address book of the script's "addressBook" (AddrBook.h).
#pragma once

#include <map>

#include "Counted.h"

namespace testmapi {

// Sessions alive in the process, and the most that ever were at once (for
// "logonBarrier": a waiter must not miss a peak that has already passed).
long liveSessions();
long peakSessions();

class Session : public Counted<IMAPISession> {
 public:
  Session();
  ~Session() override;

  HRESULT GetMsgStoresTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT OpenMsgStore(ULONG_PTR uiParam, ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                       LPMDB* store) override;
  HRESULT OpenAddressBook(ULONG_PTR uiParam, LPCIID iid, ULONG flags, LPADRBOOK* addressBook) override;
  HRESULT Logoff(ULONG_PTR uiParam, ULONG flags, ULONG reserved) override;
  HRESULT ShowForm(ULONG_PTR uiParam, LPMDB store, LPMAPIFOLDER parentFolder, LPCIID iid, ULONG messageToken,
                   LPMESSAGE messageSent, ULONG flags, ULONG messageStatus, ULONG messageFlags, ULONG access,
                   LPSTR messageClass) override;
  HRESULT PrepareForm(LPCIID iid, LPMESSAGE message, ULONG* messageToken) override;

 private:
  std::map<ULONG, LPMESSAGE> preparedForms_;
  ULONG lastToken_ = 0;
};

}  // namespace testmapi
