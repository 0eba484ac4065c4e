// A folder of the store (Inbox, Outbox, Sent, Drafts, Trash) as an
// IMAPIFolder: its identifier, name and object type, and CreateMessage.
#pragma once

#include "mapi/Interfaces.h"
#include "provider/mapi/PropObject.h"
#include "provider/mapi/StoreContext.h"

namespace postern::provider {

class Folder : public PropObject<IMAPIFolder> {
 public:
  Folder(SharedStore store, StoreFolder folder);

  HRESULT GetContentsTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE* message) override;

 protected:
  SCODE refuses(ULONG tag) const override;

 private:
  SharedStore store_;
  StoreFolder folder_;
};

}  // namespace postern::provider
