// The bytes a property value keeps, in place or on the heap: every way of
// copying, moving and assigning between the two keeps the bytes and frees
// each heap block once (the sanitize build sees a leak or a double free).
#include "provider/mapi/ValueBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using postern::provider::ValueBytes;

ValueBytes Holding(const std::string& text) {
  ValueBytes bytes;
  bytes.assign(text);
  return bytes;
}

TEST(MapiValueBytes, CopiesMovesAndAssignmentsKeepTheBytesInPlaceOrOnTheHeap) {
  // Empty, short, the most held in place, the first on the heap, long; with a NUL inside.
  const std::string texts[] = {"", std::string("a\0b", 3), std::string(24, 'p'), std::string(25, 'h'),
                               std::string(300, 'l')};
  for (const std::string& from : texts) {
    for (const std::string& to : texts) {
      SCOPED_TRACE(std::to_string(from.size()) + " over " + std::to_string(to.size()));
      ValueBytes source = Holding(from);
      ValueBytes copied(source);
      EXPECT_EQ(copied.view(), from);
      ValueBytes assigned = Holding(to);
      assigned = source;
      EXPECT_EQ(assigned.view(), from);
      EXPECT_EQ(source.view(), from) << "a copy leaves its source";

      ValueBytes moved(std::move(copied));
      EXPECT_EQ(moved.view(), from);
      EXPECT_EQ(copied.size(), 0u) << "moved from, it holds nothing";
      ValueBytes moveAssigned = Holding(to);
      moveAssigned = std::move(moved);
      EXPECT_EQ(moveAssigned.view(), from);

      // Over itself, and from a view of its own bytes.
      moveAssigned = static_cast<const ValueBytes&>(moveAssigned);
      EXPECT_EQ(moveAssigned.view(), from);
      ValueBytes own = Holding(to);
      own.assign(own.view().substr(to.size() / 2));
      EXPECT_EQ(own.view(), to.substr(to.size() / 2));
    }
  }
}

}  // namespace
