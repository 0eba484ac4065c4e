// Counts of the provider's live objects and of the MAPIAllocateBuffer blocks not
// yet freed, for the whole process. The last MAPIUninitialize checks that both
// are back to zero, as a caller that releases and frees everything leaves them.
#pragma once

namespace postern::provider {

void ObjectCreated();
void ObjectDestroyed();
long LiveObjects();

void BlockAllocated();
void BlockFreed();
long LiveBlocks();

}  // namespace postern::provider
