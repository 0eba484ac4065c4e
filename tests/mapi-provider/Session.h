// The session that MAPILogonEx hands out. The stores table comes from the
// script's "storesTable"; stores, the address book and forms are not modelled
// yet: those calls are logged and answer their scripted result, by default
// MAPI_E_NO_SUPPORT, with no object.
#pragma once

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
};

}  // namespace testmapi
