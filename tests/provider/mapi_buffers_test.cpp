// MAPI memory of the provider: chains freed with their first block, bad frees
// answered instead of corrupting the heap, and the live count that
// MAPIUninitialize checks.
#include "provider/mapi/Buffers.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "provider/mapi/LiveCounts.h"

namespace {

using namespace postern::provider;

TEST(MapiBuffers, ChainedBlocksGoWithTheirFirstAndBadFreesAreRefused) {
  // The count belongs to the whole process, so the test compares with a baseline rather than with
  // zero.
  const long before = LiveBlocks();
  void* first = nullptr;
  ASSERT_EQ(AllocateBuffer(16, &first), S_OK);
  void* chained = nullptr;
  ASSERT_EQ(AllocateMore(100, first, &chained), S_OK);
  char* text = CopyTextMore("abc", first);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "abc");
  // Byte 99 is the last of the 100 asked for.
  EXPECT_EQ(static_cast<unsigned char*>(chained)[99], 0) << "blocks are zero-filled";
  EXPECT_EQ(LiveBlocks(), before + 1) << "chained blocks are not counted apart";

  // A chained block is no block of its own, and no parent either.
  EXPECT_EQ(FreeBuffer(chained), static_cast<ULONG>(MAPI_E_INVALID_PARAMETER));
  void* more = nullptr;
  EXPECT_EQ(AllocateMore(8, chained, &more), MAPI_E_INVALID_PARAMETER);
  // A refused allocation leaves the caller's pointer null.
  EXPECT_EQ(more, nullptr);

  // Takes `chained` and `text` along, so neither may be read after this.
  EXPECT_EQ(FreeBuffer(first), S_OK);
  EXPECT_EQ(LiveBlocks(), before);
  EXPECT_EQ(FreeBuffer(first), static_cast<ULONG>(MAPI_E_INVALID_PARAMETER)) << "a double free";
  int stranger = 0;
  EXPECT_EQ(FreeBuffer(&stranger), static_cast<ULONG>(MAPI_E_INVALID_PARAMETER));
  EXPECT_EQ(FreeBuffer(nullptr), S_OK);
  // Without a place for the result there is nothing to allocate into.
  EXPECT_EQ(AllocateBuffer(1, nullptr), MAPI_E_INVALID_PARAMETER);
}

TEST(MapiBuffers, ZeroSizedBlocksAreDistinctAndTheCountHoldsAcrossThreads) {
  const long before = LiveBlocks();
  std::set<void*> seen;
  std::vector<void*> blocks;
  // All four are kept until the end: a freed address could be handed out again and would make the
  // comparison meaningless.
  for (int i = 0; i < 4; ++i) {
    void* block = nullptr;
    ASSERT_EQ(AllocateBuffer(0, &block), S_OK);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(seen.insert(block).second);
    blocks.push_back(block);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // 8 threads make 2000 rounds each, 16,000 blocks with a chained one apiece, each freed in its
    // round. A lost update to the count would leave it off the four blocks still held.
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        void* block = nullptr;
        void* chained = nullptr;
        if (AllocateBuffer(24, &block) != S_OK || AllocateMore(40, block, &chained) != S_OK) return;
        FreeBuffer(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(LiveBlocks(), before + 4);
  // A zero-sized block still has to be freed like any other.
  for (void* block : blocks) EXPECT_EQ(FreeBuffer(block), S_OK);
  EXPECT_EQ(LiveBlocks(), before);
}

}  // namespace
