// An attachment of a provider message. OpenProperty opens PR_ATTACH_DATA_BIN as
// a Stream when asked for IID_IStream with MAPI_CREATE; anything else is
// answered MAPI_E_NO_SUPPORT (or the scripted failure), with no object.
#pragma once

#include "PropObject.h"

namespace testmapi {

class Attach : public PropObject<IAttach> {
 public:
  explicit Attach(ULONG number);

  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags, LPUNKNOWN* object) override;
};

}  // namespace testmapi
