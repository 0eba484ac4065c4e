// SendMail against the scriptable provider: the store and outbox it composes
// in, its failure handling, the submit limit, and everything it obtained
// released and freed after every request.
#include "mail/SendMail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mapi/Codes.h"
#include "tests/mail/MailScripts.h"
#include "tests/mail/TestProvider.h"

namespace {

using postern::testing::DefaultStores;
using postern::testing::ExpectInitializationsEndedClean;
using postern::testing::HandlerCalls;
using postern::testing::HandleRequest;
using postern::testing::HandlerOutcome;
using postern::testing::Json;
using postern::testing::kOtherStoreId;
using postern::testing::kOutboxId;
using postern::testing::kSentItemsId;
using postern::testing::kStoreId;
using postern::testing::MailScript;
using postern::testing::Params;
using postern::testing::StoreRow;
using postern::testing::TestProvider;
using postern::testing::Value;

// Runs a request through HandleRequest with no policy checker argument, so these tests exercise
// the mail steps alone. The outcome carries two separate answers, the "result" output and the
// status, and a case can fail in one while the other looks like success.
HandlerOutcome SendMail(const QueryParams& request) { return HandleRequest("SendMail", request); }

// Counts attempts, not successes: a call scripted to fail is still in the log. A submission that
// returns an error therefore counts as called, which lets a false result prove that the handler
// stopped before that step.
bool Called(const TestProvider& provider, const char* call) { return !provider.calls(call).empty(); }

// Each case scripts one step to fail or one piece of data to be missing, and names the call at
// which the handler must stop. The cases follow the handler's own order, from logon through the
// stores table, store, outbox and message to the address book, so a new step needs its case at the
// matching place.
TEST(SendMailTest, FailuresBeforeTheMessageCreateNothing) {
  const Json stores = DefaultStores();
  // This store row has no properties beyond those StoreRow gives it, so the outbox lookup itself
  // runs but finds no identifier. The status is then the warning MAPI_W_ERRORS_RETURNED, which is
  // not negative; only "result" shows that the request stopped.
  const Json withoutOutbox = Json::array({StoreRow(true, kStoreId)});
  struct Case {
    const char* name;
    Json script;
    HRESULT status;
    const char* lastCall;  // the last call the handler made; "" for none
  } cases[] = {
      {"no session", {{"results", {{"MAPILogonEx", "0x80040111"}}}}, 0, ""},
      {"stores table fails",
       {{"results", {{"IMAPISession::GetMsgStoresTable", "0x80004005"}}}},
       MAPI_E_CALL_FAILED,
       "IMAPISession::GetMsgStoresTable"},
      {"columns fail",
       {{"storesTable", stores}, {"results", {{"IMAPITable::SetColumns", "0x80040118"}}}},
       MAPI_E_BAD_COLUMN,
       "IMAPITable::SetColumns"},
      {"query fails",
       {{"storesTable", stores}, {"results", {{"IMAPITable::QueryRows", "0x80040115"}}}},
       MAPI_E_NETWORK_ERROR,
       "IMAPITable::QueryRows"},
      {"empty stores table", {{"storesTable", Json::array()}}, 0, "IMAPITable::QueryRows"},
      {"no default store", {{"storesTable", {StoreRow(false, kOtherStoreId)}}}, 0, "IMAPITable::QueryRows"},
      {"default store without an entry identifier",
       {{"storesTable", {Json::array({Value("0x3400000B", true)})}}},
       0,
       "IMAPITable::QueryRows"},
      {"store cannot be opened",
       {{"storesTable", stores}, {"results", {{"IMAPISession::OpenMsgStore", "0x80040111"}}}},
       MAPI_E_LOGON_FAILED,
       "IMAPISession::OpenMsgStore"},
      {"no outbox", {{"storesTable", withoutOutbox}}, MAPI_W_ERRORS_RETURNED, "IMsgStore::GetProps"},
      {"outbox lookup fails",
       {{"storesTable", stores}, {"results", {{"IMsgStore::GetProps", "0x80040116"}}}},
       MAPI_E_DISK_ERROR,
       "IMsgStore::GetProps"},
      {"outbox cannot be opened",
       {{"storesTable", stores}, {"results", {{"IMsgStore::OpenEntry", "0x80070005"}}}},
       MAPI_E_NO_ACCESS,
       "IMsgStore::OpenEntry"},
      {"message cannot be created",
       {{"storesTable", stores}, {"results", {{"IMAPIFolder::CreateMessage", "0x8004010E"}}}},
       MAPI_E_NOT_ENOUGH_RESOURCES,
       "IMAPIFolder::CreateMessage"},
      {"address book cannot be opened",
       {{"storesTable", stores}, {"results", {{"IMAPISession::OpenAddressBook", "0x80040111"}}}},
       MAPI_E_LOGON_FAILED,
       "IMAPISession::OpenAddressBook"},
  };
  // In the cases with status 0 no failure code is passed on: even the logon error 0x80040111 is
  // reported as 0. A caller that looks only at the status would take these requests for successes,
  // so "result" must be "0" in every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A provider for each case keeps scripted results and logged calls from leaking into the next
    // one. It is also what lets the check at the end of the loop expect exactly one
    // initialization.
    TestProvider provider;
    provider.writeScript(c.script);
    HandlerOutcome outcome = SendMail(Params({{"silent", "1"}, {"to", "anna"}, {"parent", "77"}}));
    EXPECT_EQ(outcome.value("result"), "0");
    EXPECT_EQ(outcome.output.size(), 1u);
    EXPECT_EQ(outcome.status, c.status);
    std::vector<std::string> calls = HandlerCalls(provider);
    // The log is empty when there was no session, and back() on an empty vector is undefined,
    // hence the test for empty first. Comparing the last call, rather than looking for the failing
    // one, also catches a handler that carries on after the failure.
    EXPECT_EQ(calls.empty() ? "" : calls.back(), c.lastCall);
    // In the address book case the message object already exists, since CreateMessage comes
    // earlier. What all the cases share is that no recipient is added and nothing is submitted.
    EXPECT_FALSE(Called(provider, "IMessage::ModifyRecipients"));
    EXPECT_FALSE(Called(provider, "IMessage::SubmitMessage"));
    ExpectInitializationsEndedClean(provider, 1);
  }
}

// The parent is 4294967295, the largest unsigned 32-bit value, so a window handle passed through a
// signed or narrower type would show up in the uiParam check. The entry identifiers are followed
// from one call to the next: the table row names the store, and the store's property names the
// outbox.
TEST(SendMailTest, OpensTheDefaultStoreWritableAndItsOutboxWithBestAccess) {
  TestProvider provider;
  provider.writeScript({{"storesTable", DefaultStores()}});
  SendMail(Params({{"parent", "4294967295"}, {"to", "anna"}}));
  Json table = provider.calls("IMAPISession::GetMsgStoresTable").at(0);
  EXPECT_EQ(table["flags"], 0);
  Json columns = provider.calls("IMAPITable::SetColumns").at(0);
  // The first column is the boolean that marks the default store, the second the binary entry
  // identifier used to open it. The low 16 bits of a tag give its type: 000B is a boolean, 0102
  // binary.
  EXPECT_EQ(columns["columns"], Json::array({"0x3400000B", "0x0FFF0102"}));
  EXPECT_EQ(columns["flags"], 0);
  // One row at a time: the other store's row, then the default one.
  std::vector<Json> queries = provider.calls("IMAPITable::QueryRows");
  // Exactly two queries also means that the search ends at the default store's row. The assertion
  // stops the test here if the row-by-row reading changes.
  ASSERT_EQ(queries.size(), 2u);
  for (const Json& query : queries) EXPECT_EQ(query["rowCount"], 1);
  Json store = provider.calls("IMAPISession::OpenMsgStore").at(0);
  EXPECT_EQ(store["uiParam"], 4294967295u);
  EXPECT_EQ(store["entryId"], kStoreId);
  EXPECT_EQ(store["iid"], false);
  EXPECT_EQ(store["flags"], 4);  // MDB_WRITE
  Json outbox = provider.calls("IMsgStore::GetProps").at(0);
  EXPECT_EQ(outbox["tags"], Json::array({"0x35E20102"}));
  Json opened = provider.calls("IMsgStore::OpenEntry").at(0);
  EXPECT_EQ(opened["entryId"], kOutboxId);
  EXPECT_EQ(opened["folder"], "outbox");
  EXPECT_EQ(opened["flags"], 0x10);  // MAPI_BEST_ACCESS
  Json message = provider.calls("IMAPIFolder::CreateMessage").at(0);
  EXPECT_EQ(message["iid"], false);
  EXPECT_EQ(message["flags"], 0);
  ExpectInitializationsEndedClean(provider, 1);
}

// The store's limit counts units of 1,024 bytes and the request's total counts bytes. A limit of
// 10 is 10 * 1024 = 10240, so a total of 10240 is refused and 10239 passes. The total is compared
// as unsigned: 4294967295 is far above the limit, not -1.
TEST(SendMailTest, SubmitLimitRefusesATotalThatReachesIt) {
  // Adds the submit limit to the default store's properties. The product is a signed 32-bit number
  // and only a positive one limits anything: 0x400000 * 1024 is 2^32 and wraps to 0, 0x200000 *
  // 1024 is 2^31 and turns negative, while 0x1FFFFF * 1024 = 2147482624 is the largest that still
  // refuses.
  const auto limit = [](const Json& value) { return DefaultStores(Json::array({Value("0x666D0003", value)})); };
  struct Case {
    const char* name;
    Json stores;
    const char* total;  // null: no "totalAttachmentSize"
    bool refused;
    bool limitRead;
  } cases[] = {
      {"total equal to the limit", limit(10), "10240", true, true},
      {"one byte below the limit", limit(10), "10239", false, true},
      {"far above the limit", limit(10), "4294967295", true, true},
      {"digits then text", limit(10), "10240bytes", true, true},
      {"limit 0", limit(0), "4294967295", false, true},
      {"limit missing", DefaultStores(), "4294967295", false, true},
      {"limit times 1,024 wraps to 0", limit(0x400000), "4294967295", false, true},
      {"limit times 1,024 is negative", limit(0x200000), "4294967295", false, true},
      {"largest positive limit", limit(0x1FFFFF), "2147482624", true, true},
      {"total 0", limit(10), "0", false, false},
      {"no total", limit(10), nullptr, false, false},
      {"total not a number", limit(10), "many", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProvider provider;
    provider.writeScript({{"storesTable", c.stores}});
    QueryParams request = Params({{"to", "anna"}});
    // The parameter is added only when the case has one, so that an absent total is tested as
    // absent and not as an empty text. Absent, "0" and "many" all behave as a total of 0, while
    // "10240bytes" counts as its leading digits.
    if (c.total != nullptr) request[CEncodedString("totalAttachmentSize")] = CEncodedString(c.total);
    HandlerOutcome outcome = SendMail(request);
    std::vector<Json> reads = provider.calls("IMsgStore::GetProps");
    // reads[0] is used below, so an empty list has to end the test here. Even without a limit
    // check there is one read, the outbox lookup.
    ASSERT_FALSE(reads.empty());
    // The limit, when it is read at all, is the first property read from the store. With a total
    // of 0 that read is skipped and the first one is already the outbox lookup, so the tags tell
    // the two paths apart.
    EXPECT_EQ(reads[0]["tags"] == Json::array({"0x666D0003"}), c.limitRead);
    // Creating the message is the first visible step that a refused request must not reach, so it
    // stands for the handler having gone on.
    EXPECT_EQ(Called(provider, "IMAPIFolder::CreateMessage"), !c.refused);
    if (c.refused) {
      EXPECT_EQ(outcome.status, SENDMAIL_E_SUBMIT_LIMIT);
      EXPECT_EQ(outcome.value("result"), "0");
      EXPECT_EQ(reads.size(), 1u);  // no outbox looked up
    }
    ExpectInitializationsEndedClean(provider, 1);
  }
}

// The stored limit of 1 means 1024 bytes, and the total of 999999 would be refused if that limit
// were read. A created message therefore proves that the failed read was taken as no limit.
TEST(SendMailTest, UnreadableLimitCountsAsNoLimit) {
  // The first read (the limit) fails as not found; the outbox lookup after it succeeds.
  TestProvider provider;
  // An array of results is used up one call at a time: the first GetProps returns the error, the
  // second returns 0. This relies on the limit being read before the outbox; with the order
  // swapped, the outbox lookup would fail instead.
  provider.writeScript({{"storesTable", DefaultStores(Json::array({Value("0x666D0003", 1)}))},
                        {"results", {{"IMsgStore::GetProps", Json::array({"0x8004010F", 0})}}}});
  SendMail(Params({{"to", "anna"}, {"totalAttachmentSize", "999999"}}));
  EXPECT_TRUE(Called(provider, "IMAPIFolder::CreateMessage"));
  ExpectInitializationsEndedClean(provider, 1);
}

// The tags of the message's SetProps calls in order, each with whether it asked for problems.
std::vector<std::pair<std::string, bool>> MessageSets(const TestProvider& provider) {
  // Only the first value of each call is recorded, which is enough because the handler sets one
  // message property per call. Were several set together, the others would go unnoticed here.
  std::vector<std::pair<std::string, bool>> sets;
  for (const Json& set : provider.calls("IMessage::SetProps")) {
    sets.emplace_back(set["values"][0]["tag"].get<std::string>(), set["problemsAsked"].get<bool>());
  }
  return sets;
}

// The single value a message SetProps of `tag` set, or null.
Json MessageValue(const TestProvider& provider, const char* tag) {
  // The first matching call wins if a tag was set more than once. Null means that no call set the
  // tag, and callers test for it with is_null() to show that a step was skipped.
  for (const Json& set : provider.calls("IMessage::SetProps")) {
    if (set["values"][0]["tag"] == tag) return set["values"][0]["value"];
  }
  return Json();
}

// Follows one complete silent request, with both texts and two kinds of recipient. Silent means
// that no dialog may appear at any step, so the address book and the name resolution are checked
// for their flags as well as the missing compose form.
TEST(SendMailTest, SilentRequestComposesSubmitsAndLinksTheSentItems) {
  TestProvider provider;
  provider.writeScript(MailScript());
  HandlerOutcome outcome = SendMail(Params({{"silent", "1"},
                                            {"parent", "77"},
                                            {"to", "Anna"},
                                            {"cc", "Ben"},
                                            {"subject", "Hello"},
                                            {"message", "Body text"}}));
  EXPECT_EQ(outcome.value("result"), "1");
  EXPECT_EQ(outcome.output.size(), 1u);
  EXPECT_EQ(outcome.status, 0);

  EXPECT_EQ(provider.calls("IMAPISession::OpenAddressBook").at(0)["flags"], 1);  // AB_NO_DIALOG
  Json resolve = provider.calls("IAddrBook::ResolveName").at(0);
  EXPECT_EQ(resolve["flags"], 0);
  EXPECT_EQ(resolve["uiParam"], 77);
  Json recipients = provider.calls("IMessage::ModifyRecipients").at(0);
  EXPECT_EQ(recipients["flags"], 2);  // MODRECIP_ADD
  ASSERT_EQ(recipients["entries"].size(), 2u);
  // The request holds only the names "Anna" and "Ben", so the addresses in the third property show
  // that the resolved list, not the raw one, reached the message. The order is "to" before "cc".
  EXPECT_EQ(recipients["entries"][0][2]["value"], "anna@example.org");
  EXPECT_EQ(recipients["entries"][1][2]["value"], "ben@example.org");

  // The order is body, subject, message class, then the link to the sent items. Only the two wide
  // texts ask for the problem array, because the handler needs it to decide whether to retry as
  // 8-bit text; the other two have no second attempt.
  const std::vector<std::pair<std::string, bool>> sets = {
      {"0x1000001F", true}, {"0x0037001F", true}, {"0x001A001E", false}, {"0x0E0A0102", false}};
  EXPECT_EQ(MessageSets(provider), sets);
  EXPECT_EQ(MessageValue(provider, "0x1000001F"), "Body text");
  EXPECT_EQ(MessageValue(provider, "0x0037001F"), "Hello");
  EXPECT_EQ(MessageValue(provider, "0x001A001E"), "IPM.Note");
  EXPECT_EQ(MessageValue(provider, "0x0E0A0102"), kSentItemsId);
  // The store's properties are read more than once, first for the outbox, so the sent items lookup
  // has to be picked as the last read and not the first.
  std::vector<Json> storeReads = provider.calls("IMsgStore::GetProps");
  EXPECT_EQ(storeReads.back()["tags"], Json::array({"0x35E40102"}));
  EXPECT_EQ(provider.calls("IMessage::SubmitMessage").at(0)["flags"], 1);  // FORCE_SUBMIT
  EXPECT_FALSE(Called(provider, "IMAPISession::PrepareForm"));
  EXPECT_FALSE(Called(provider, "IMAPISession::ShowForm"));

  // Recipients before the composition, the submission last.
  std::vector<std::string> calls = HandlerCalls(provider);
  // A call that is missing gets the position past the end. A missing ModifyRecipients would
  // therefore fail the comparison below, while a missing SetProps is already caught by the list of
  // sets above.
  auto position = [&](const char* call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  EXPECT_LT(position("IMessage::ModifyRecipients"), position("IMessage::SetProps"));
  EXPECT_EQ(calls.back(), "IMessage::SubmitMessage");
  ExpectInitializationsEndedClean(provider, 1);
}

// The sent items link is optional: without it the message is still submitted, once, and the
// request still succeeds. The two-element result lets the outbox lookup pass and fails the next
// read, the one for the sent items; no total is sent, so no limit read comes in between.
TEST(SendMailTest, SubmissionWithAndWithoutASentItemsFolder) {
  const Json withoutSentItems = Json::array({StoreRow(true, kStoreId, Json::array({Value("0x35E20102", kOutboxId)}))});
  struct Case {
    const char* name;
    Json more;
    bool linked;
    HRESULT status;
  } cases[] = {
      {"sent items named", Json::object(), true, 0},
      {"no sent items", {{"storesTable", withoutSentItems}}, false, 0},
      {"sent items lookup fails", {{"results", {{"IMsgStore::GetProps", Json::array({0, "0x80040116"})}}}}, false, 0},
      // A message the spooler refused is not reported as sent.
      {"submission fails", {{"results", {{"IMessage::SubmitMessage", "0x80040607"}}}}, true, MAPI_E_NO_RECIPIENTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProvider provider;
    provider.writeScript(MailScript(c.more));
    HandlerOutcome outcome = SendMail(Params({{"silent", "1"}, {"to", "Anna"}}));
    // "result" reports the composition, which is complete before the submission starts, so it
    // stays "1" even when SubmitMessage fails. Only the status carries that failure. An error of
    // the sent items lookup does not reach the status, which is 0 after the submission succeeds.
    EXPECT_EQ(outcome.value("result"), "1");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(!MessageValue(provider, "0x0E0A0102").is_null(), c.linked);
    EXPECT_EQ(provider.calls("IMessage::SubmitMessage").size(), 1u);
    ExpectInitializationsEndedClean(provider, 1);
  }
}

// Without "silent" the message goes to PrepareForm and ShowForm instead of SubmitMessage. The two
// can fail differently: a failed PrepareForm turns "result" into "0" and ShowForm is not tried,
// while a failed ShowForm, such as a cancel by the user, leaves "1" and shows only in the status.
TEST(SendMailTest, WithoutSilentTheComposeFormShowsThePreparedMessage) {
  struct Case {
    const char* name;
    Json results;
    const char* result;
    HRESULT status;
    bool shown;
  } cases[] = {
      {"form shown", Json::object(), "1", 0, true},
      {"form fails", {{"IMAPISession::ShowForm", "0x80040113"}}, "1", MAPI_E_USER_CANCEL, true},
      {"form cannot be prepared", {{"IMAPISession::PrepareForm", "0x80040102"}}, "0", MAPI_E_NO_SUPPORT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProvider provider;
    provider.writeScript(MailScript({{"results", c.results}}));
    HandlerOutcome outcome = SendMail(Params({{"parent", "4242"}, {"to", "Anna"}, {"subject", "Hi"}}));
    EXPECT_EQ(outcome.value("result"), c.result);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(provider.calls("IMAPISession::OpenAddressBook").at(0)["flags"], 0);
    EXPECT_EQ(provider.calls("IAddrBook::ResolveName").at(0)["flags"], 8);  // MAPI_DIALOG
    EXPECT_FALSE(Called(provider, "IMessage::SubmitMessage"));
    // The link to the sent items belongs to the submission path. A message handed to the form must
    // not have it yet.
    EXPECT_TRUE(MessageValue(provider, "0x0E0A0102").is_null());
    Json message = provider.calls("IMAPIFolder::CreateMessage").at(0);
    Json prepared = provider.calls("IMAPISession::PrepareForm").at(0);
    EXPECT_EQ(prepared["iid"], false);
    // The log gives objects identifiers, so equal values mean that the form is prepared for the
    // very message created above, not for another one.
    EXPECT_EQ(prepared["message"], message["message"]);
    std::vector<Json> shown = provider.calls("IMAPISession::ShowForm");
    // A failing ShowForm still counts as shown, because the attempt is logged. The assertion
    // protects the access to shown[0] below.
    ASSERT_EQ(shown.size(), c.shown ? 1u : 0u);
    if (c.shown) {
      const Json& form = shown[0];
      EXPECT_EQ(form["uiParam"], 4242);
      EXPECT_EQ(form["store"], provider.calls("IMAPISession::OpenMsgStore").at(0)["store"]);
      EXPECT_EQ(form["folder"], provider.calls("IMsgStore::OpenEntry").at(0)["opened"]);
      EXPECT_EQ(form["iid"], false);
      // The token ties the two calls together: PrepareForm hands it out and ShowForm must receive
      // the same one, along with the store and folder the message was created in.
      EXPECT_EQ(form["token"], prepared["token"]);
      EXPECT_EQ(form["message"], message["message"]);
      EXPECT_EQ(form["messageSent"], false);
      EXPECT_EQ(form["flags"], 2);  // MAPI_NEW_MESSAGE
      EXPECT_EQ(form["messageStatus"], 0);
      EXPECT_EQ(form["messageFlags"], 8);  // MSGFLAG_UNSENT
      EXPECT_EQ(form["access"], 1);        // MAPI_ACCESS_MODIFY
      EXPECT_EQ(form["messageClass"], "IPM.Note");
    }
    ExpectInitializationsEndedClean(provider, 1);
  }
}

// A wide text is retried as 8-bit text, under the tag ending in 001E instead of 001F, only when
// the problem array reports 0x80040103 for it, the bad character width. With any other problem the
// text is given up and composing goes on. Body and subject fall back independently, and each retry
// comes directly after its refused attempt.
TEST(SendMailTest, BodyAndSubjectFallBackToEightBitTextOnlyForTheCharacterWidth) {
  // The literal is split before the "e" because a hex escape takes every hex digit that follows:
  // "\x9Fe" would be one escape, too large for a char. The text has two letters outside ASCII, so
  // a changed encoding would be visible in the comparison below.
  const std::string body =
      "Gr\xC3\xBC\xC3\x9F"
      "e";  // UTF-8
  struct Case {
    const char* name;
    Json problems;
    std::vector<std::pair<std::string, bool>> sets;
  } cases[] = {
      {"wide text taken", Json::object(), {{"0x1000001F", true}, {"0x0037001F", true}, {"0x001A001E", false}}},
      {"body refused as wide text",
       {{"0x1000001F", "0x80040103"}},
       {{"0x1000001F", true}, {"0x1000001E", false}, {"0x0037001F", true}, {"0x001A001E", false}}},
      {"subject refused as wide text",
       {{"0x0037001F", "0x80040103"}},
       {{"0x1000001F", true}, {"0x0037001F", true}, {"0x0037001E", false}, {"0x001A001E", false}}},
      {"another problem",
       {{"0x1000001F", "0x80040105"}},
       {{"0x1000001F", true}, {"0x0037001F", true}, {"0x001A001E", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProvider provider;
    provider.writeScript(MailScript({{"propProblems", c.problems}}));
    HandlerOutcome outcome = SendMail(Params({{"silent", "1"}, {"to", "Anna"}, {"subject", body}, {"message", body}}));
    EXPECT_EQ(outcome.value("result"), "1");
    std::vector<std::pair<std::string, bool>> sets = MessageSets(provider);
    // MailScript's store names a sent items folder and the request is silent, so the link is the
    // last set in every case. Removing it leaves the lists in the cases with the texts and the
    // class only.
    sets.pop_back();  // the sent-items link
    EXPECT_EQ(sets, c.sets);
    for (const char* tag : {"0x1000001E", "0x0037001E"}) {
      Json narrow = MessageValue(provider, tag);
      if (!narrow.is_null()) {
        // The 8-bit value is the request's UTF-8 text byte for byte. In a case without a fallback
        // the tag was not set, the value is null and there is nothing to compare.
        EXPECT_EQ(narrow, body);
      }
    }
    ExpectInitializationsEndedClean(provider, 1);  // the problem arrays freed
  }
}

// Covers both forms of a missing text: "message" is present but empty, "subject" is not in the
// request. Neither may cause a SetProps, since an empty value would otherwise appear in the sets
// as a body or subject of its own.
TEST(SendMailTest, EmptyOrAbsentTextsSetNothing) {
  TestProvider provider;
  provider.writeScript(MailScript());
  SendMail(Params({{"silent", "1"}, {"to", "Anna"}, {"message", ""}}));
  const std::vector<std::pair<std::string, bool>> sets = {{"0x001A001E", false}, {"0x0E0A0102", false}};
  EXPECT_EQ(MessageSets(provider), sets);
}

// The resolved recipient list is the condition for all composing. Each case ends without one for a
// different reason, and although the requests carry a subject, a body or an attachment, none of
// these may reach the message.
TEST(SendMailTest, WithoutAResolvedListNothingIsComposed) {
  struct Case {
    const char* name;
    Json more;
    QueryParams request;
    HRESULT status;
  } cases[] = {
      // Silent resolution that fails is tried again with the dialog, which the user cancels.
      {"resolve dialog cancelled",
       {{"resolveDialog", {{"cancel", true}}}},
       Params({{"silent", "1"}, {"to", "Nobody"}, {"subject", "s"}, {"attachment", "/etc/hostname"}}),
       MAPI_E_USER_CANCEL},
      {"resolution fails",
       {{"results", {{"IAddrBook::ResolveName", "0x80040115"}}}},
       Params({{"to", "Anna"}, {"subject", "s"}, {"message", "m"}}),
       MAPI_E_NETWORK_ERROR},
      {"list cannot be allocated",
       {{"results", {{"MAPIAllocateBuffer", "0x8007000E"}}}},
       Params({{"to", "Anna"}, {"subject", "s"}}),
       MAPI_E_NOT_ENOUGH_MEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProvider provider;
    provider.writeScript(MailScript(c.more));
    HandlerOutcome outcome = SendMail(c.request);
    // Unlike a failed submission or a failed form, a failure here comes before anything was
    // composed, so "result" is "0" and the status holds the code of the step that failed.
    EXPECT_EQ(outcome.value("result"), "0");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_FALSE(Called(provider, "IMessage::ModifyRecipients"));
    EXPECT_FALSE(Called(provider, "IMessage::SetProps"));
    // The first case does name an attachment, so this shows that files are not taken up either
    // once resolution has failed.
    EXPECT_FALSE(Called(provider, "IMessage::CreateAttach"));
    // A failed step leaves a negative status: neither submitted nor shown.
    EXPECT_FALSE(Called(provider, "IMessage::SubmitMessage"));
    EXPECT_FALSE(Called(provider, "IMAPISession::PrepareForm"));
    ExpectInitializationsEndedClean(provider, 1);
  }
}

// Having no recipients is not an error. The empty list takes the same path as a filled one,
// through ResolveName and ModifyRecipients, and the message is composed and submitted.
TEST(SendMailTest, RequestWithoutRecipientsComposesWithAnEmptyList) {
  TestProvider provider;
  provider.writeScript(MailScript());
  HandlerOutcome outcome = SendMail(Params({{"silent", "1"}, {"subject", "Note to self"}}));
  EXPECT_EQ(outcome.value("result"), "1");
  EXPECT_EQ(provider.calls("IAddrBook::ResolveName").at(0)["entries"], Json::array());
  EXPECT_EQ(provider.calls("IMessage::ModifyRecipients").at(0)["entries"], Json::array());
  EXPECT_EQ(MessageValue(provider, "0x0037001F"), "Note to self");
  EXPECT_EQ(provider.calls("IMessage::SubmitMessage").size(), 1u);
  ExpectInitializationsEndedClean(provider, 1);
}

// ModifyRecipients fails with 0x80040605, yet the outcome is a success. The subject still being
// set shows that the handler does not stop at this step.
TEST(SendMailTest, RecipientsThatCannotBeAddedStillLeaveAComposedMessage) {
  TestProvider provider;
  provider.writeScript(MailScript({{"results", {{"IMessage::ModifyRecipients", "0x80040605"}}}}));
  HandlerOutcome outcome = SendMail(Params({{"silent", "1"}, {"to", "Anna"}, {"subject", "s"}}));
  // The class is set after the recipients, so "error" is its result.
  EXPECT_EQ(outcome.value("result"), "1");
  // Each later step replaces the earlier result, so the recipients' error is gone by the time the
  // message has been submitted. A step whose failure must reach the caller has to end the
  // composition itself.
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(MessageValue(provider, "0x0037001F"), "s");
  ExpectInitializationsEndedClean(provider, 1);
}

}  // namespace
