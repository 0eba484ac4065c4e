// MAPIInitialize and MAPIUninitialize: a count of initialisations for the whole
// process. The last MAPIUninitialize checks that every object has been released
// and every MAPIAllocateBuffer block freed, says on standard error what is
// left when something is, and frees the blocks left.
#pragma once

#include "mapi/Types.h"

namespace postern::provider {

HRESULT Initialize(LPVOID initRecord);
void Uninitialize();
// Whether MAPIInitialize is in effect anywhere in the process.
bool Initialized();

}  // namespace postern::provider
