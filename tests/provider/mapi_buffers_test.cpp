// MAPI memory of the provider: chains freed with their first block, bad frees
// answered instead of corrupting the heap, and the live count that
// MAPIUninitialize checks.
#include "provider/mapi/Buffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "provider/mapi/BlockTable.h"
#include "provider/mapi/LiveCounts.h"
#include "provider/mapi/PropertyValue.h"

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

// Values built for a caller are one block with their data after them; a piece
// without room, such as text converted to the other width, is chained.
TEST(MapiBuffers, BuiltValuesCarryTheirDataInTheirOwnBlock) {
  const long before = LiveBlocks();
  const PropertyRow row = {PropertyValue::Text(PR_DISPLAY_NAME_A, "J\xC3\xBCrgen Gro\xC3\x9F"),
                           PropertyValue::Binary(PR_ENTRYID, std::string("\0\1\2", 3)),
                           PropertyValue::Binary(PR_INSTANCE_KEY, ""), PropertyValue::Long(PR_RECIPIENT_TYPE, 2),
                           PropertyValue::Text(PR_SUBJECT_W, "wide")};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  ASSERT_EQ(BuildPropArray(row, nullptr, 0, &count, &values, nullptr), S_OK);
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(LiveBlocks(), before + 1);
  EXPECT_STREQ(values[0].Value.lpszA, "J\xC3\xBCrgen Gro\xC3\x9F");
  ASSERT_EQ(values[1].Value.bin.cb, 3u);
  EXPECT_EQ(std::memcmp(values[1].Value.bin.lpb, "\0\1\2", 3), 0);
  EXPECT_EQ(values[2].Value.bin.cb, 0u);
  EXPECT_NE(values[2].Value.bin.lpb, nullptr);
  EXPECT_EQ(values[3].Value.l, 2);
  EXPECT_EQ(std::u16string(values[4].Value.lpszW), u"wide");
  EXPECT_EQ(FreeBuffer(values[0].Value.lpszA), static_cast<ULONG>(MAPI_E_INVALID_PARAMETER)) << "no block of its own";
  EXPECT_EQ(FreeBuffer(values), S_OK);

  // Asked in the other width, and a column the row lacks.
  const std::vector<ULONG> columns = {CHANGE_PROP_TYPE(PR_DISPLAY_NAME_A, PT_UNICODE), PR_ENTRYID, PR_EMAIL_ADDRESS_A,
                                      CHANGE_PROP_TYPE(PR_SUBJECT_W, PT_STRING8)};
  bool missing = false;
  ASSERT_EQ(BuildPropArray(row, &columns, 0, &count, &values, &missing), S_OK);
  EXPECT_TRUE(missing);
  EXPECT_EQ(std::u16string(values[0].Value.lpszW), u"J\u00FCrgen Gro\u00DF");
  EXPECT_EQ(std::memcmp(values[1].Value.bin.lpb, "\0\1\2", 3), 0);
  EXPECT_EQ(values[2].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_EMAIL_ADDRESS_A)));
  EXPECT_STREQ(values[3].Value.lpszA, "wide");
  EXPECT_EQ(FreeBuffer(values), S_OK);
  EXPECT_EQ(LiveBlocks(), before);

  // Room used up: the rest is chained to the block.
  void* block = nullptr;
  ASSERT_EQ(AllocateBuffer(64, &block), S_OK);
  BlockRoom room(block, 32, 32);
  char* inside = static_cast<char*>(room.take(20));
  EXPECT_EQ(inside, static_cast<char*>(block) + 32);
  char* chained = static_cast<char*>(room.take(20));
  ASSERT_NE(chained, nullptr);
  EXPECT_TRUE(chained < block || chained >= static_cast<char*>(block) + 64);
  std::memset(chained, 'x', 20);
  EXPECT_EQ(FreeBuffer(block), S_OK);
  EXPECT_EQ(LiveBlocks(), before);
}

// The table of live blocks against a set, through inserts and erases in
// random order of addresses that crowd a few pages (aligned, close together)
// and of addresses one a page, whose pages fill, grow and empty the table.
TEST(MapiBuffers, TheTableOfLiveBlocksAgreesWithASet) {
  BlockTable table;
  std::set<void*> held;
  std::mt19937 random(11);
  auto address = [](size_t n) { return reinterpret_cast<void*>(n % 2 == 0 ? (n + 1) * 16 : (n + 1) * 7 * 4096 + 16); };
  for (int step = 0; step < 200000; ++step) {
    void* block = address(random() % 3000);
    if (held.count(block) == 0 && random() % 3 != 0) {
      table.insert(block);
      held.insert(block);
    } else {
      EXPECT_EQ(table.erase(block), held.erase(block) == 1);
    }
    if (step % 1000 == 0) {
      for (size_t n = 0; n < 3000; ++n) ASSERT_EQ(table.contains(address(n)), held.count(address(n)) == 1);
    }
  }
  EXPECT_EQ(table.size(), held.size());
  EXPECT_FALSE(table.contains(static_cast<char*>(address(0)) + 8)) << "no block starts off the alignment";
  std::set<void*> drained;
  table.drain([&](void* block) { drained.insert(block); });
  EXPECT_EQ(drained, held);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(table.contains(address(0)));
}

}  // namespace
