// Row tables as the broker reads them: restricted, searched, queried in
// batches with each row its own block, and restrictions of each kind.
#include "provider/mapi/RowTable.h"

#include <gtest/gtest.h>

#include "mapi/Flags.h"
#include "mapi/Tags.h"
#include "provider/mapi/Buffers.h"
#include "provider/mapi/LiveCounts.h"

namespace {

using namespace postern::provider;

// Home carries 0x1 and Work 0x6 under this tag, while Archive has no such value, so a test on it
// also meets a row without the property.
constexpr ULONG kFlagsTag = PROP_TAG(PT_LONG, 0x6810);

// The tests index these rows by position and compare names in this order. Work is the one default
// profile, and Archive has a name alone, which is what the missing column and the exist test rely
// on.
std::vector<PropertyRow> Profiles() {
  return {{PropertyValue::Text(PR_DISPLAY_NAME_A, "Home"), PropertyValue::Boolean(PR_DEFAULT_PROFILE, false),
           PropertyValue::Long(kFlagsTag, 0x1)},
          {PropertyValue::Text(PR_DISPLAY_NAME_A, "Work"), PropertyValue::Boolean(PR_DEFAULT_PROFILE, true),
           PropertyValue::Long(kFlagsTag, 0x6)},
          {PropertyValue::Text(PR_DISPLAY_NAME_A, "Archive")}};
}

// Each row's properties are a block of their own, so they go first: the pointers to them lie in
// the set, which is freed last. An empty set only frees itself.
void FreeRows(LPSRowSet rows) {
  for (ULONG i = 0; i < rows->cRows; ++i) FreeBuffer(rows->aRow[i].lpProps);
  FreeBuffer(rows);
}

// Both counts are taken before the table exists, so the equal counts at the end cover the table
// itself as well as each row set it handed out.
TEST(MapiRowTable, TheDefaultProfileIsFoundAsTheBrokerLooksForIt) {
  const long blocksBefore = LiveBlocks();
  const long objectsBefore = LiveObjects();
  auto* table = new RowTable(Profiles());
  SPropValue isDefault{};
  isDefault.ulPropTag = PR_DEFAULT_PROFILE;
  isDefault.Value.b = 1;
  SRestriction restriction{};
  restriction.rt = RES_PROPERTY;
  restriction.res.resProperty = {RELOP_EQ, PR_DEFAULT_PROFILE, &isDefault};
  ASSERT_EQ(table->Restrict(&restriction, TBL_BATCH), S_OK);
  // Restrict has left Work alone in the table, FindRow places the cursor on it, and QueryRows(1)
  // reads it and moves on. That is why the later request for five rows gets none.
  ASSERT_EQ(table->FindRow(&restriction, BOOKMARK_BEGINNING, 0), S_OK);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  ASSERT_GE(rows->aRow[0].cValues, 1u);
  EXPECT_EQ(rows->aRow[0].lpProps[0].ulPropTag, PR_DISPLAY_NAME_A);
  EXPECT_STREQ(rows->aRow[0].lpProps[0].Value.lpszA, "Work");
  FreeRows(rows);
  // The end of the table is an empty set, not an error.
  ASSERT_EQ(table->QueryRows(5, 0, &rows), S_OK);
  EXPECT_EQ(rows->cRows, 0u);
  FreeRows(rows);
  // A result of zero shows that this was the last reference; the table has to be gone before the
  // live objects are compared.
  EXPECT_EQ(table->Release(), 0u);
  EXPECT_EQ(LiveBlocks(), blocksBefore);
  EXPECT_EQ(LiveObjects(), objectsBefore);
}

TEST(MapiRowTable, ColumnsChooseAndOrderAndAMissingOneIsAnError) {
  auto* table = new RowTable(Profiles());
  // This is the reverse of the stored order, where the name comes first, so a table that ignored
  // the order would fail below.
  SizedSPropTagArray<2> columns{2, {PR_DEFAULT_PROFILE, PR_DISPLAY_NAME_A}};
  ASSERT_EQ(table->SetColumns(columns.get(), 0), S_OK);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 3u);
  EXPECT_EQ(rows->aRow[1].lpProps[0].ulPropTag, PR_DEFAULT_PROFILE);
  EXPECT_STREQ(rows->aRow[1].lpProps[1].Value.lpszA, "Work");
  // Archive still fills the column's place: the tag keeps the identifier and changes its type to
  // PT_ERROR, so the name stays at index 1.
  EXPECT_EQ(rows->aRow[2].lpProps[0].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_DEFAULT_PROFILE)));
  EXPECT_EQ(rows->aRow[2].lpProps[0].Value.err, MAPI_E_NOT_FOUND);
  FreeRows(rows);
  table->Release();
}

TEST(MapiRowTable, RestrictionsOfEachKind) {
  SPropValue prefix{};
  prefix.ulPropTag = PR_DISPLAY_NAME_A;
  prefix.Value.lpszA = const_cast<char*>("wo");
  SPropValue home{};
  home.ulPropTag = PR_DISPLAY_NAME_A;
  home.Value.lpszA = const_cast<char*>("Home");
  SRestriction content{RES_CONTENT};
  content.res.resContent = {0x00010002 /* prefix, ignoring case */, PR_DISPLAY_NAME_A, &prefix};
  SRestriction isHome{RES_PROPERTY};
  isHome.res.resProperty = {RELOP_EQ, PR_DISPLAY_NAME_A, &home};
  SRestriction exists{RES_EXIST};
  exists.res.resExist = {0, PR_DEFAULT_PROFILE, 0};
  SRestriction bit{RES_BITMASK};
  // Work matches since 0x6 & 0x4 is 0x4; Home does not, since 0x1 & 0x4 is 0.
  bit.res.resBitMask = {1 /* BMR_NEZ */, kFlagsTag, 0x4};
  // The copies are shallow and still point to prefix and home, so both must be filled in before
  // this and outlive the cases.
  SRestriction either[2] = {content, isHome};
  SRestriction anyOf{RES_OR};
  anyOf.res.resOr = {2, either};
  SRestriction notHome{RES_NOT};
  notHome.res.resNot = {0, &isHome};
  // The first admits Home and Work, the second Work and Archive, which leaves Work.
  SRestriction both[2] = {exists, notHome};
  SRestriction allOf{RES_AND};
  allOf.res.resAnd = {2, both};
  struct Case {
    const char* name;
    const SRestriction* restriction;
    std::vector<std::string> names;
  } cases[] = {
      {"content prefix ignoring case", &content, {"Work"}},
      {"exist", &exists, {"Home", "Work"}},
      {"bit mask", &bit, {"Work"}},
      {"or", &anyOf, {"Home", "Work"}},
      {"not", &notHome, {"Work", "Archive"}},
      {"and", &allOf, {"Work"}},
      {"none", nullptr, {"Home", "Work", "Archive"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> found;
    for (const PropertyRow& row : Profiles()) {
      if (RowMatches(row, c.restriction)) found.push_back(FindValue(row, PR_DISPLAY_NAME_A)->text());
    }
    EXPECT_EQ(found, c.names);
  }
}

}  // namespace
