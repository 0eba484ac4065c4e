// The default profile's display name, through a real binding to the scriptable
// provider.
#include "mail/DefaultProfileName.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/MapiObject.h"
#include "tests/mail/TestProvider.h"

namespace {

using postern::testing::ExpectInitializationsEndedClean;
using postern::testing::Json;
using postern::testing::ProfileRow;
using postern::testing::TestProvider;

// The "displayName" answer; `proposal` null sends no "displayName".
std::string Answer(const char* proposal) {
  CMapiObject binding;
  binding.load(nullptr);
  QueryParams request;
  if (proposal != nullptr) request[CEncodedString("displayName")] = CEncodedString(proposal);
  CMapiRequestContext context = binding.openRequest(request);
  QueryParams output;
  handleAutoCompleteFileName(context, output);
  EXPECT_EQ(context.status, 0);
  EXPECT_EQ(output.size(), 1u);
  binding.unload();
  auto found = output.find(CEncodedString("displayName"));
  return found == output.end() ? "<absent>" : std::string(CEncodedString(found->second).asUtf8());
}

// The proposal is the answer whenever no usable default name is found. A name of 255 characters is
// still answered, while 256 characters, an empty name or a null name give "mine". The failure
// cases break one provider step each, with "Work" as the default profile, so only the failure can
// explain the answer "mine". The ANSI case shows that a name stored as the bytes 42 fc 72 6f comes
// back as UTF-8.
TEST(DefaultProfileNameTest, AnswersTheDefaultProfileOrTheProposal) {
  const std::string longest(255, 'p');
  struct Case {
    const char* name;
    Json script;
    const char* proposal;
    std::string answer;
  } cases[] = {
      {"no profiles, no proposal", Json::object(), nullptr, ""},
      {"no default profile", {{"profileTable", {ProfileRow("Home", false)}}}, "mine", "mine"},
      {"default profile wins",
       {{"profileTable", {ProfileRow("Home", false), ProfileRow("Work", true)}}},
       "mine",
       "Work"},
      {"255 characters", {{"profileTable", {ProfileRow(longest, true)}}}, "mine", longest},
      {"256 characters", {{"profileTable", {ProfileRow(std::string(256, 'p'), true)}}}, "mine", "mine"},
      {"empty name", {{"profileTable", {ProfileRow("", true)}}}, "mine", "mine"},
      {"null name", {{"profileTable", {ProfileRow(nullptr, true)}}}, "mine", "mine"},
      {"UTF-8 name", {{"profileTable", {ProfileRow("B\xC3\xBCro", true)}}}, nullptr, "B\xC3\xBCro"},
      {"ANSI name", {{"profileTable", {ProfileRow({{"hex", "42fc726f"}}, true)}}}, nullptr, "B\xC3\xBCro"},
      {"profile administration fails",
       {{"profileTable", {ProfileRow("Work", true)}}, {"results", {{"MAPIAdminProfiles", "0x80004005"}}}},
       "mine",
       "mine"},
      {"table fails",
       {{"profileTable", {ProfileRow("Work", true)}}, {"results", {{"IProfAdmin::GetProfileTable", "0x80004005"}}}},
       "mine",
       "mine"},
      {"Restrict fails",
       {{"profileTable", {ProfileRow("Work", true)}}, {"results", {{"IMAPITable::Restrict", "0x80040117"}}}},
       "mine",
       "mine"},
      {"FindRow fails",
       {{"profileTable", {ProfileRow("Work", true)}}, {"results", {{"IMAPITable::FindRow", "0x8004010F"}}}},
       "mine",
       "mine"},
      {"QueryRows fails",
       {{"profileTable", {ProfileRow("Work", true)}}, {"results", {{"IMAPITable::QueryRows", "0x80004005"}}}},
       "mine",
       "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A provider for each case keeps the logs apart, so exactly one initialization is expected
    // below. The script has to be written before Answer initializes MAPI.
    TestProvider provider;
    provider.writeScript(c.script);
    EXPECT_EQ(Answer(c.proposal), c.answer);
    ExpectInitializationsEndedClean(provider, 1);
  }
}

// The lookup is pinned down call by call: Restrict and FindRow must both receive the same
// restriction, which compares the tag with a property value of true.
TEST(DefaultProfileNameTest, RestrictsAndFindsByTheDefaultFlag) {
  TestProvider provider;
  provider.writeScript({{"profileTable", {ProfileRow("Work", true)}}});
  EXPECT_EQ(Answer(nullptr), "Work");
  EXPECT_EQ(provider.calls("MAPIAdminProfiles")[0]["flags"], 0);
  EXPECT_EQ(provider.calls("IProfAdmin::GetProfileTable")[0]["flags"], 0);
  const Json expected = {
      {"rt", 4}, {"relop", 4}, {"tag", "0x3D04000B"}, {"prop", {{"tag", "0x3D04000B"}, {"value", true}}}};
  Json restrict = provider.calls("IMAPITable::Restrict")[0];
  EXPECT_EQ(restrict["restriction"], expected);
  EXPECT_EQ(restrict["flags"], 2);  // TBL_BATCH
  Json find = provider.calls("IMAPITable::FindRow")[0];
  EXPECT_EQ(find["restriction"], expected);
  // Origin 0 is BOOKMARK_BEGINNING, so the search covers the restricted table from its first row.
  EXPECT_EQ(find["origin"], 0);
  EXPECT_EQ(find["flags"], 0);
  Json query = provider.calls("IMAPITable::QueryRows")[0];
  // FindRow leaves the cursor on the row it found, so asking for a single row fetches just that
  // profile.
  EXPECT_EQ(query["rowCount"], 1);
  EXPECT_EQ(query["flags"], 0);
}

// The script does have a default profile, so the answer "mine" shows that the missing entry point
// was noticed and the proposal used instead.
TEST(DefaultProfileNameTest, LibraryWithoutProfileAdministrationAnswersTheProposal) {
  TestProvider provider("no-adminprofiles");
  provider.writeScript({{"profileTable", {ProfileRow("Work", true)}}});
  EXPECT_EQ(Answer("mine"), "mine");
}

}  // namespace
