#include "provider/mapi/Initialization.h"

#include <malloc.h>

#include <cstdio>
#include <mutex>

#include "mapi/Codes.h"
#include "mapi/Flags.h"
#include "provider/mapi/Buffers.h"
#include "provider/mapi/LiveCounts.h"

namespace postern::provider {
namespace {

// MAPIINIT_0: the optional record of MAPIInitialize.
struct InitRecord {
  ULONG ulVersion;
  ULONG ulFlags;
};

std::mutex initMutex;
long initializations = 0;

}  // namespace

HRESULT Initialize(LPVOID initRecord) {
  // Checked before counting, so a refused call needs no matching Uninitialize. A null record is
  // accepted, and ulFlags is not looked at.
  if (initRecord != nullptr && static_cast<const InitRecord*>(initRecord)->ulVersion != MAPI_INIT_VERSION) {
    return MAPI_E_VERSION;
  }
  std::lock_guard<std::mutex> lock(initMutex);
  ++initializations;
  return S_OK;
}

void Uninitialize() {
  std::lock_guard<std::mutex> lock(initMutex);
  if (initializations == 0) return;  // not initialised: nothing to end
  if (--initializations != 0) return;
  const long objects = LiveObjects();
  const long blocks = LiveBlocks();
  if (objects != 0 || blocks != 0) {
    std::fprintf(stderr, "mapi32: MAPIUninitialize with %ld objects unreleased and %ld buffers not freed\n", objects,
                 blocks);
  }
  // The library stays loaded after its host frees it, so memory left now
  // would stay for good and be counted again at the next end.
  FreeEveryBuffer();
  // What the session's objects held (an address book of 100,000 contacts is
  // tens of MiB in small blocks) goes back to the system, rather than staying
  // in the heap of whichever thread ran the request, where the next request,
  // on another thread, would not find it.
  malloc_trim(0);
}

bool Initialized() {
  std::lock_guard<std::mutex> lock(initMutex);
  return initializations > 0;
}

}  // namespace postern::provider
