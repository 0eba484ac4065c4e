// Profile administration: its profile table is the script's "profileTable".
#pragma once

#include "Counted.h"

namespace testmapi {

class ProfAdmin : public Counted<IProfAdmin> {
 public:
  ProfAdmin() : Counted<IProfAdmin>("IProfAdmin") {}
  HRESULT GetProfileTable(ULONG flags, LPMAPITABLE* table) override;
};

}  // namespace testmapi
