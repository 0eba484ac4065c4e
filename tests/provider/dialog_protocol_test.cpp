// The dialog helper protocol's messages: what one side writes, the other reads
// back, and a request that is not of the protocol's shape is refused whole.
#include "provider/contacts/DialogProtocol.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace postern::provider {
namespace {

using Json = nlohmann::json;

// Builds an ordinary SMTP entry, leaving "members" and "matches" unset. The groups below start
// from it and override the address type and the list flag.
DialogRecipient Entry(const std::string& id, const std::string& name, const std::string& address) {
  DialogRecipient recipient;
  recipient.id = id;
  recipient.name = name;
  recipient.address = address;
  recipient.addressType = "SMTP";
  return recipient;
}

// Writes each request, reads it back and writes it again. Equal JSON shows that reading lost
// nothing that was written.
TEST(DialogProtocol, TheHelperReadsEveryFieldTheProviderWrites) {
  DialogRecipient team = Entry("0c", "Team", "");
  team.addressType = "MAPIPDL";
  team.isList = true;
  team.members = 3;
  DialogRecipient board = Entry("0d", "Board", "");
  board.addressType = "MAPIPDL";
  board.isList = true;  // the caller's list, its members not known
  DialogRecipient name;
  name.name = "Be";
  name.matches = std::vector<std::string>{"0a", "0b"};
  // The initializers go by position: dialog, parent, caption, focus, wells, candidates. The first
  // request thus has parent 4242 and focus 1, while the second leaves both at zero.
  const DialogRequest requests[] = {
      {"address",
       4242,
       "Pick",
       1,
       {{"to", "To", {Entry("0a", "Ann", "ann@example.org"), board}}, {"cc", "Cc", {}}},
       {team}},
      {"resolve", 0, "", 0, {{"bcc", "Bcc", {name}}}, {Entry("0a", "Ann", "ann@example.org"), team}},
  };
  for (const DialogRequest& request : requests) {
    SCOPED_TRACE(request.dialog);
    std::string why;
    const std::optional<DialogRequest> read = ReadDialogRequest(RequestJson(request), why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(RequestJson(*read), RequestJson(request));
    // Comparing JSON with JSON cannot reveal a field that RequestJson itself leaves out, so some
    // fields are also checked directly.
    EXPECT_EQ(read->parent, request.parent);
    // The group of three is the last candidate in both requests.
    EXPECT_EQ(read->candidates.back().members, 3u);
    // None of these has a count: Ann is no group, Board's size is not known, and "Be" is a name
    // still to be resolved.
    for (const DialogRecipient& recipient : read->wells.front().recipients) EXPECT_FALSE(recipient.members);
  }
}

// Fields of another type read as absent; a group's count only when it is one.
TEST(DialogProtocol, FieldsOfAnotherTypeReadAsAbsent) {
  // A field of the wrong type does not refuse the request; it takes its default, so parent -4
  // becomes 0 and caption 7 becomes empty. The recipient's "members" of 3 is dropped because
  // nothing marks it as a list.
  const Json request = {{"dialog", "address"},
                        {"parent", -4},
                        {"caption", 7},
                        {"focus", "first"},
                        {"wells", {{{"kind", 5}, {"recipients", {{{"id", 1}, {"name", "n"}, {"members", 3}}}}}}},
                        {"candidates",
                         {{{"name", "Old"}, {"list", true}},
                          {{"name", "Neg"}, {"list", true}, {"members", -1}},
                          {{"name", "Odd"}, {"list", "yes"}, {"members", 2}}}}};
  std::string why;
  const std::optional<DialogRequest> read = ReadDialogRequest(request, why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ(read->parent, 0u);
  EXPECT_EQ(read->caption, "");
  EXPECT_EQ(read->focus, 0u);
  ASSERT_EQ(read->wells.size(), 1u);
  EXPECT_EQ(read->wells[0].kind, "");
  ASSERT_EQ(read->wells[0].recipients.size(), 1u);
  EXPECT_EQ(read->wells[0].recipients[0].id, "");
  EXPECT_EQ(read->wells[0].recipients[0].name, "n");
  EXPECT_FALSE(read->wells[0].recipients[0].members);
  ASSERT_EQ(read->candidates.size(), 3u);
  // Each candidate lacks a count for its own reason: Old gives none, Neg gives a negative one, and
  // Odd's "list" is a string, so it is no group and its 2 is ignored.
  for (const DialogRecipient& candidate : read->candidates) {
    SCOPED_TRACE(candidate.name);
    EXPECT_FALSE(candidate.members);
    EXPECT_FALSE(candidate.matches);
  }
  EXPECT_FALSE(read->candidates[2].isList);
}

TEST(DialogProtocol, ARequestOfAnotherShapeIsRefused) {
  // A well of the right shape, so that the rows using it can fail only because of their
  // candidates.
  const Json well = {{"kind", "to"}, {"recipients", Json::array()}};
  // The reason is compared in full, so changing a message means changing its row. The same bad
  // recipient, the string "ann", gives a different reason in an address dialog than in a resolve
  // dialog, and a request that names no dialog yields a message ending in an empty name.
  struct Case {
    Json request;
    std::string why;
  } cases[] = {
      {Json::array(), "a request without \"wells\""},
      {{{"dialog", "address"}, {"wells", "to"}}, "a request without \"wells\""},
      {{{"dialog", "address"}, {"wells", {well}}, {"candidates", Json::object()}},
       "\"candidates\" that are not a list of recipients"},
      {{{"dialog", "address"}, {"wells", {well}}, {"candidates", {"0a"}}},
       "\"candidates\" that are not a list of recipients"},
      {{{"dialog", "logon"}, {"wells", Json::array()}}, "a dialog of another name: logon"},
      {{{"wells", Json::array()}}, "a dialog of another name: "},
      {{{"dialog", "address"}, {"wells", {{{"kind", "to"}}}}}, "a well without \"recipients\""},
      {{{"dialog", "address"}, {"wells", {{{"kind", "to"}, {"recipients", {"ann"}}}}}},
       "recipients that are not objects"},
      {{{"dialog", "resolve"}, {"wells", {{{"kind", "to"}, {"recipients", {"ann"}}}}}},
       "a name to resolve that is not an object"},
      {{{"dialog", "resolve"}, {"wells", {{{"kind", "to"}, {"recipients", {{{"name", "a"}, {"matches", "0a"}}}}}}}},
       "a name whose \"matches\" are not a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump());
    std::string why;
    EXPECT_FALSE(ReadDialogRequest(c.request, why));
    EXPECT_EQ(why, c.why);
  }
}

TEST(DialogProtocol, TheProviderReadsTheAnswerTheHelperWrites) {
  // The answer is read against this request, whose wells have the same kinds in the same order as
  // the answer's.
  DialogRequest request{"address", 0, "", 0, {{"to", "To", {}}, {"cc", "Cc", {}}}, {}};
  // Each recipient is id, name, address. The first is known by its id alone, the second only by
  // name and address.
  const std::vector<AnsweredWell> answer = {{"to", {{"0a0b", "", ""}, {"", "Ann", "ann@example.org"}}}, {"cc", {}}};
  const Json written = AnswerJson(answer);
  // Empty fields are left out of what is written, so an entry with just an id becomes an object
  // with that one key.
  EXPECT_EQ(written["wells"][0]["recipients"][0], (Json{{"id", "0a0b"}}));
  std::string why;
  const std::optional<std::vector<AnsweredWell>> read = ReadDialogAnswer(written, request, why);
  ASSERT_TRUE(read) << why;
  // The cc well has no recipients but still comes back, so an emptied well can be told from a
  // missing one.
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].kind, "to");
  ASSERT_EQ((*read)[0].recipients.size(), 2u);
  EXPECT_EQ((*read)[0].recipients[0].id, "0a0b");
  EXPECT_EQ((*read)[0].recipients[1].name, "Ann");
  EXPECT_EQ((*read)[0].recipients[1].address, "ann@example.org");
  EXPECT_EQ((*read)[1].kind, "cc");
}

}  // namespace
}  // namespace postern::provider
