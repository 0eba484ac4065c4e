// The values the provider keeps, their bytes in place or on the heap, a
// scalar in the same room: every way of copying, moving and assigning between
// them keeps the value and frees each heap block once (the sanitize build
// sees a leak or a double free).
#include "provider/mapi/PropertyValue.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mapi/Tags.h"

namespace {

using postern::provider::PropertyValue;

// What a test compares of a value: its tag, and its bytes or its integer.
std::string Shown(const PropertyValue& value) {
  return std::to_string(value.tag()) + ":" +
         (value.type() == PT_LONG ? std::to_string(value.asLong()) : std::string(value.bytes()));
}

TEST(MapiPropertyValue, CopiesMovesAndAssignmentsKeepTheValueInPlaceOrOnTheHeap) {
  // A scalar; empty, short, the most held in place, the first on the heap, long; with a NUL inside.
  const std::vector<PropertyValue> values = {PropertyValue::Long(PR_RECIPIENT_TYPE, 3),
                                             PropertyValue::Binary(PR_ENTRYID, ""),
                                             PropertyValue::Binary(PR_ENTRYID, std::string("a\0b", 3)),
                                             PropertyValue::Text(PR_DISPLAY_NAME_A, std::string(24, 'p')),
                                             PropertyValue::Text(PR_EMAIL_ADDRESS_A, std::string(25, 'h')),
                                             PropertyValue::Binary(PR_ENTRYID, std::string(300, 'l'))};
  for (const PropertyValue& from : values) {
    for (const PropertyValue& to : values) {
      SCOPED_TRACE(Shown(from).substr(0, 20) + " over " + Shown(to).substr(0, 20));
      PropertyValue source = from;
      PropertyValue copied(source);
      EXPECT_EQ(Shown(copied), Shown(from));
      PropertyValue assigned = to;
      assigned = source;
      EXPECT_EQ(Shown(assigned), Shown(from));
      EXPECT_EQ(Shown(source), Shown(from)) << "a copy leaves its source";

      PropertyValue moved(std::move(copied));
      EXPECT_EQ(Shown(moved), Shown(from));
      EXPECT_TRUE(copied.bytes().empty()) << "moved from, it holds no bytes";
      PropertyValue moveAssigned = to;
      moveAssigned = std::move(moved);
      EXPECT_EQ(Shown(moveAssigned), Shown(from));
      moveAssigned = static_cast<const PropertyValue&>(moveAssigned);
      EXPECT_EQ(Shown(moveAssigned), Shown(from)) << "assigned over itself";
    }
  }
}

}  // namespace
