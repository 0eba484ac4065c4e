// MAPI memory of the provider. Every block is registered, so that freeing an
// unknown or already freed pointer is logged instead of crashing, and the blocks
// still live on the calling thread can be counted at MAPIUninitialize.
#pragma once

#include <cstddef>

#include "mapi/Types.h"

namespace testmapi {

SCODE allocateBuffer(ULONG size, void** buffer);
// A block chained to `parent`, freed with it.
SCODE allocateMore(ULONG size, void* parent, void** buffer);
ULONG freeBuffer(void* buffer);

// Blocks allocated with allocateBuffer on this thread and not yet freed.
long liveBlocksOfThread();
void resetThreadCounts();

// Copies text into a block chained to `parent`; null text stays null.
char* copyString(const char* text, void* parent);

}  // namespace testmapi
