// SendMail against the scriptable provider: the store and outbox it composes
// in, its failure handling, the submit limit, and everything it obtained
// released and freed after every request.
#include "mail/SendMail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapi/Codes.h"
#include "tests/mail/MailScripts.h"
#include "tests/mail/TestProvider.h"

namespace {

using postern::testing::DefaultStores;
using postern::testing::ExpectInitializationsEndedClean;
using postern::testing::HandleRequest;
using postern::testing::HandlerCalls;
using postern::testing::HandlerOutcome;
using postern::testing::Json;
using postern::testing::kOtherStoreId;
using postern::testing::kOutboxId;
using postern::testing::kStoreId;
using postern::testing::Params;
using postern::testing::StoreRow;
using postern::testing::TestProvider;
using postern::testing::Value;

HandlerOutcome SendMail(const CQueryParams& request) { return HandleRequest("SendMail", request); }

bool Called(const TestProvider& provider, const char* call) { return !provider.calls(call).empty(); }

TEST(SendMailTest, FailuresBeforeTheMessageCreateNothing) {
  const Json stores = DefaultStores();
  const Json withoutOutbox = Json::array({StoreRow(true, kStoreId)});
  struct Case {
    const char* name;
    Json script;
    HRESULT status;
    const char* lastCall;  // the last call the handler made; "" for none
  } cases[] = {
      {"no session", {{"results", {{"MAPILogonEx", "0x80040111"}}}}, 0, ""},
      {"stores table fails", {{"results", {{"IMAPISession::GetMsgStoresTable", "0x80004005"}}}},
       MAPI_E_CALL_FAILED, "IMAPISession::GetMsgStoresTable"},
      {"columns fail", {{"storesTable", stores}, {"results", {{"IMAPITable::SetColumns", "0x80040118"}}}},
       MAPI_E_BAD_COLUMN, "IMAPITable::SetColumns"},
      {"query fails", {{"storesTable", stores}, {"results", {{"IMAPITable::QueryRows", "0x80040115"}}}},
       MAPI_E_NETWORK_ERROR, "IMAPITable::QueryRows"},
      {"empty stores table", {{"storesTable", Json::array()}}, 0, "IMAPITable::QueryRows"},
      {"no default store", {{"storesTable", {StoreRow(false, kOtherStoreId)}}}, 0, "IMAPITable::QueryRows"},
      {"default store without an entry identifier",
       {{"storesTable", {Json::array({Value("0x3400000B", true)})}}}, 0, "IMAPITable::QueryRows"},
      {"store cannot be opened", {{"storesTable", stores}, {"results", {{"IMAPISession::OpenMsgStore", "0x80040111"}}}},
       MAPI_E_LOGON_FAILED, "IMAPISession::OpenMsgStore"},
      {"no outbox", {{"storesTable", withoutOutbox}}, MAPI_W_ERRORS_RETURNED, "IMsgStore::GetProps"},
      {"outbox lookup fails", {{"storesTable", stores}, {"results", {{"IMsgStore::GetProps", "0x80040116"}}}},
       MAPI_E_DISK_ERROR, "IMsgStore::GetProps"},
      {"outbox cannot be opened", {{"storesTable", stores}, {"results", {{"IMsgStore::OpenEntry", "0x80070005"}}}},
       MAPI_E_NO_ACCESS, "IMsgStore::OpenEntry"},
      {"message cannot be created",
       {{"storesTable", stores}, {"results", {{"IMAPIFolder::CreateMessage", "0x8004010E"}}}},
       MAPI_E_NOT_ENOUGH_RESOURCES, "IMAPIFolder::CreateMessage"},
      {"address book cannot be opened",
       {{"storesTable", stores}, {"results", {{"IMAPISession::OpenAddressBook", "0x80040111"}}}},
       MAPI_E_LOGON_FAILED, "IMAPISession::OpenAddressBook"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProvider provider;
    provider.writeScript(c.script);
    HandlerOutcome outcome = SendMail(Params({{"silent", "1"}, {"to", "anna"}, {"parent", "77"}}));
    EXPECT_EQ(outcome.value("result"), "0");
    EXPECT_EQ(outcome.output.size(), 1u);
    EXPECT_EQ(outcome.status, c.status);
    std::vector<std::string> calls = HandlerCalls(provider);
    EXPECT_EQ(calls.empty() ? "" : calls.back(), c.lastCall);
    EXPECT_FALSE(Called(provider, "IMessage::ModifyRecipients"));
    EXPECT_FALSE(Called(provider, "IMessage::SubmitMessage"));
    ExpectInitializationsEndedClean(provider, 1);
  }
}

TEST(SendMailTest, OpensTheDefaultStoreWritableAndItsOutboxWithBestAccess) {
  TestProvider provider;
  provider.writeScript({{"storesTable", DefaultStores()}});
  SendMail(Params({{"parent", "4294967295"}, {"to", "anna"}}));
  Json table = provider.calls("IMAPISession::GetMsgStoresTable").at(0);
  EXPECT_EQ(table["flags"], 0);
  Json columns = provider.calls("IMAPITable::SetColumns").at(0);
  EXPECT_EQ(columns["columns"], Json::array({"0x3400000B", "0x0FFF0102"}));
  EXPECT_EQ(columns["flags"], 0);
  // One row at a time: the other store's row, then the default one.
  std::vector<Json> queries = provider.calls("IMAPITable::QueryRows");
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

TEST(SendMailTest, SubmitLimitRefusesATotalThatReachesIt) {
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
    CQueryParams request = Params({{"to", "anna"}});
    if (c.total != nullptr) request[CEncodedString("totalAttachmentSize")] = CEncodedString(c.total);
    HandlerOutcome outcome = SendMail(request);
    std::vector<Json> reads = provider.calls("IMsgStore::GetProps");
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads[0]["tags"] == Json::array({"0x666D0003"}), c.limitRead);
    EXPECT_EQ(Called(provider, "IMAPIFolder::CreateMessage"), !c.refused);
    if (c.refused) {
      EXPECT_EQ(outcome.status, SENDMAIL_E_SUBMIT_LIMIT);
      EXPECT_EQ(outcome.value("result"), "0");
      EXPECT_EQ(reads.size(), 1u);  // no outbox looked up
    }
    ExpectInitializationsEndedClean(provider, 1);
  }
}

TEST(SendMailTest, UnreadableLimitCountsAsNoLimit) {
  // The first read (the limit) fails as not found; the outbox lookup after it succeeds.
  TestProvider provider;
  provider.writeScript({{"storesTable", DefaultStores(Json::array({Value("0x666D0003", 1)}))},
                        {"results", {{"IMsgStore::GetProps", Json::array({"0x8004010F", 0})}}}});
  SendMail(Params({{"to", "anna"}, {"totalAttachmentSize", "999999"}}));
  EXPECT_TRUE(Called(provider, "IMAPIFolder::CreateMessage"));
  ExpectInitializationsEndedClean(provider, 1);
}

}  // namespace
