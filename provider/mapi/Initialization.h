// MAPIInitialize and MAPIUninitialize: a count of initialisations for the whole
// process. The last MAPIUninitialize checks that every object has been released
// and every MAPIAllocateBuffer block freed, and says on standard error what is
// left when something is.
#pragma once

#include "mapi/Types.h"

namespace postern::provider {

HRESULT Initialize(LPVOID initRecord);
void Uninitialize();
// Whether MAPIInitialize is in effect anywhere in the process.
bool Initialized();

}  // namespace postern::provider
