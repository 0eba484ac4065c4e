/*
 * Keeps two process-wide counters behind plain functions; being atomic, they stay exact when
 * several threads create and free things at once.
 */
#include "provider/mapi/LiveCounts.h"

#include <atomic>

namespace postern::provider {
namespace {
std::atomic<long> liveObjects{0};
std::atomic<long> liveBlocks{0};
}  // namespace

void ObjectCreated() { ++liveObjects; }
void ObjectDestroyed() { --liveObjects; }
long LiveObjects() { return liveObjects.load(); }

void BlockAllocated() { ++liveBlocks; }
void BlockFreed() { --liveBlocks; }
long LiveBlocks() { return liveBlocks.load(); }

}  // namespace postern::provider
