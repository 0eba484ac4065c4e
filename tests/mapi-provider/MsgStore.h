// A message store of the provider. Its properties are its row of the script's
// "storesTable" (all of the row's values, not only the table's columns), so a
// row can carry PR_MAX_SUBMIT_MESSAGE_SIZE, PR_IPM_OUTBOX_ENTRYID and the like.
// OpenEntry opens a folder whose entry identifier one of those binary values
// holds, and answers MAPI_E_NOT_FOUND for any other identifier.
#pragma once

#include <string>

#include "PropObject.h"

namespace testmapi {

// An entry identifier as the log and the script write binary values: hex text.
std::string entryIdHex(ULONG size, const ENTRYID* entryId);

class MsgStore : public PropObject<IMsgStore> {
 public:
  explicit MsgStore(Row properties);

  HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objectType,
                    LPUNKNOWN* object) override;
};

}  // namespace testmapi
