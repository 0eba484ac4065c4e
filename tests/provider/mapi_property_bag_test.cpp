// The property bag behind every provider object: what SetProps keeps, passes
// over or reports, and how GetProps answers, in either string width.
#include "provider/mapi/PropertyBag.h"

#include <gtest/gtest.h>

#include <string>

#include "mapi/Codes.h"
#include "mapi/Tags.h"
#include "provider/mapi/Buffers.h"
#include "provider/mapi/LiveCounts.h"

namespace {

using namespace postern::provider;

constexpr ULONG kMultiStrings = PROP_TAG(PT_STRING8 | MV_FLAG, 0x6800);
constexpr ULONG kComputed = PROP_TAG(PT_LONG, 0x6801);

TEST(MapiPropertyBag, SetPropsKeepsWhatItCanAndReportsTheRest) {
  const long blocksBefore = LiveBlocks();
  PropertyBag bag;
  char16_t subject[] = u"Gr\u00fc\u00dfe \U0001F600";
  char body[] = "Body";
  LPSTR noStrings[1] = {nullptr};
  SPropValue values[7] = {};
  values[0].ulPropTag = PR_SUBJECT_W;
  values[0].Value.lpszW = subject;
  // values[1] stays all zero, as the broker sends a missing display name.
  values[2].ulPropTag = PR_BODY_A;
  values[2].Value.lpszA = body;
  values[3].ulPropTag = PR_DISPLAY_NAME_A;  // a null string
  values[4].ulPropTag = kMultiStrings;
  values[4].Value.MVszA = {1, noStrings};
  values[5].ulPropTag = kComputed;
  values[5].Value.l = 5;
  values[6].ulPropTag = PROP_TAG(PT_ERROR, 0x6802);
  values[6].Value.err = MAPI_E_NOT_FOUND;

  LPSPropProblemArray problems = nullptr;
  const auto refusal = [](ULONG tag) { return tag == kComputed ? MAPI_E_COMPUTED : 0; };
  ASSERT_EQ(bag.setProps(7, values, &problems, refusal), S_OK);
  ASSERT_NE(problems, nullptr);
  struct Expected {
    ULONG index, tag;
    SCODE scode;
  } expected[] = {{3, PR_DISPLAY_NAME_A, MAPI_E_BAD_VALUE},
                  {4, kMultiStrings, MAPI_E_TYPE_NO_SUPPORT},
                  {5, kComputed, MAPI_E_COMPUTED}};
  ASSERT_EQ(problems->cProblem, std::size(expected));
  for (ULONG i = 0; i < problems->cProblem; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(problems->aProblem[i].ulIndex, expected[i].index);
    EXPECT_EQ(problems->aProblem[i].ulPropTag, expected[i].tag);
    EXPECT_EQ(problems->aProblem[i].scode, expected[i].scode);
  }
  FreeBuffer(problems);
  // Only the two good values are kept: nothing of tag 0, of PT_ERROR or of the problems.
  ASSERT_EQ(bag.values().size(), 2u);

  // Each string in the other width: UTF-8 out of the wide subject, wide out of the 8-bit body.
  SizedSPropTagArray<4> tags{4, {PR_SUBJECT_A, PR_BODY_W, PR_DISPLAY_NAME_A, PROP_TAG(PT_UNSPECIFIED, 0x1000)}};
  ULONG count = 0;
  LPSPropValue got = nullptr;
  ASSERT_EQ(bag.getProps(tags.get(), 0, &count, &got), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(got[0].ulPropTag, PR_SUBJECT_A);
  EXPECT_STREQ(got[0].Value.lpszA,
               "Gr\xC3\xBC\xC3\x9F"
               "e \xF0\x9F\x98\x80");
  EXPECT_EQ(got[1].ulPropTag, PR_BODY_W);
  EXPECT_EQ(std::u16string(got[1].Value.lpszW), u"Body");
  EXPECT_EQ(got[2].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_DISPLAY_NAME_A)));
  EXPECT_EQ(got[2].Value.err, MAPI_E_NOT_FOUND);
  EXPECT_EQ(got[3].ulPropTag, PR_BODY_A) << "an unspecified type comes back as kept";
  FreeBuffer(got);

  ASSERT_EQ(bag.getProps(nullptr, 0, &count, &got), S_OK);
  EXPECT_EQ(count, 2u);
  FreeBuffer(got);
  EXPECT_EQ(LiveBlocks(), blocksBefore);
}

TEST(MapiPropertyBag, AValueReplacesTheOneOfItsIdentifierWhateverItsType) {
  PropertyBag bag;
  bag.set(PropertyValue::Text(PR_SUBJECT_W, "wide"));
  bag.set(PropertyValue::Text(PR_SUBJECT_A, "narrow"));
  ASSERT_EQ(bag.values().size(), 1u);
  EXPECT_EQ(bag.values()[0].tag(), PR_SUBJECT_A);
  SizedSPropTagArray<1> gone{1, {PR_SUBJECT_W}};
  LPSPropProblemArray problems = nullptr;
  EXPECT_EQ(bag.deleteProps(gone.get(), &problems, {}), S_OK);
  EXPECT_EQ(problems, nullptr);
  EXPECT_TRUE(bag.values().empty());
}

}  // namespace
