/*
 * Counts live objects per thread and numbers objects across all threads; the atomic counter gives
 * out ids from 1 without a lock.
 */
#include "Counted.h"

namespace testmapi {
namespace {
thread_local long threadLiveObjects = 0;
std::atomic<long> lastObjectId{0};
}  // namespace

long liveObjectsOfThread() { return threadLiveObjects; }
void objectCreated() { ++threadLiveObjects; }
void objectDestroyed() { --threadLiveObjects; }
long nextObjectId() { return ++lastObjectId; }

}  // namespace testmapi

namespace testmapi {
// Affects the calling thread's count only; ids keep rising.
void resetThreadObjects() { threadLiveObjects = 0; }
}  // namespace testmapi
