// libpostern-client as a program links it: the statuses and error codes of
// both interfaces for calls that cannot reach a broker, and one round trip of
// each through the built broker with the test MAPI provider, which echoes the
// displayName it is sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "postern/client.hpp"
#include "postern/postern.h"

namespace {

const std::string kBroker = POSTERN_BIN_DIR "/postern-broker";

// The broker inherits this process's environment: it loads the test provider.
class ClientLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("POSTERN_DLL_PATH", POSTERN_TEST_MAPI_DIR, 1); }
  void TearDown() override { unsetenv("POSTERN_DLL_PATH"); }
};

TEST_F(ClientLibraryTest, EveryStatusHasItsOwnText) {
  std::set<std::string> texts;
  for (int status = POSTERN_OK; status <= POSTERN_E_NO_MEMORY; ++status) {
    SCOPED_TRACE(status);
    const char* text = postern_status_text(status);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text), "unknown status");
    EXPECT_TRUE(texts.insert(text).second) << "shared: " << text;
  }
  EXPECT_STREQ(postern_status_text(-1), "unknown status");
  EXPECT_STREQ(postern_status_text(POSTERN_E_NO_MEMORY + 1), "unknown status");
  // The C statuses 1 to 7 are postern::errc, with the same texts.
  for (int code = POSTERN_E_NO_BROKER; code <= POSTERN_E_PIPE; ++code) {
    SCOPED_TRACE(code);
    const std::error_code error = static_cast<postern::errc>(code);
    EXPECT_EQ(error.category().name(), std::string("postern"));
    EXPECT_EQ(error.message(), postern_status_text(code));
  }
}

TEST_F(ClientLibraryTest, CStartFailuresLeaveNoClient) {
  struct Case {
    const char* brokerPath;
    const char* policyName;
    int status;
  } cases[] = {
      {"/nonexistent/postern-broker", nullptr, POSTERN_E_NO_BROKER},
      {"/etc/passwd", nullptr, POSTERN_E_NO_BROKER},  // not an executable
      {kBroker.c_str(), "pb --ipc=other", POSTERN_E_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.brokerPath);
    postern_client* client = reinterpret_cast<postern_client*>(&cases);
    EXPECT_EQ(postern_start(c.brokerPath, c.policyName, &client), c.status);
    EXPECT_EQ(client, nullptr);
  }
  EXPECT_EQ(postern_start(kBroker.c_str(), nullptr, nullptr), POSTERN_E_BAD_ARGUMENT);
}

TEST_F(ClientLibraryTest, CCallsWithoutAClientOrRequestAreBadArguments) {
  int32_t error = 0;
  int composed = 0;
  char* text = nullptr;
  postern_mail mail = {};
  postern_address_query query = {};
  EXPECT_EQ(postern_send_mail(nullptr, &mail, &error, &composed), POSTERN_E_BAD_ARGUMENT);
  EXPECT_EQ(postern_get_addresses(nullptr, &query, &error, &text, nullptr, nullptr), POSTERN_E_BAD_ARGUMENT);
  EXPECT_EQ(postern_default_profile_name(nullptr, "x", &error, &text), POSTERN_E_BAD_ARGUMENT);
  postern_stop(nullptr);
  postern_free(nullptr);
}

TEST_F(ClientLibraryTest, CppCallsBeforeStartAreNotStarted) {
  postern::MailClient mail;
  EXPECT_FALSE(mail.running());
  const postern::MailResult results[] = {
      mail.sendMail({}),
      mail.getAddresses({}),
      mail.defaultProfileName(),
      mail.call("AutoCompleteFileName", {}),
  };
  for (const postern::MailResult& result : results) {
    EXPECT_EQ(result.failure, postern::errc::not_started);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.describe(), "no broker is running");
  }
  postern::BrokerOptions options;
  options.brokerPath = "/nonexistent/postern-broker";
  EXPECT_EQ(mail.start(options), postern::errc::no_broker);
}

TEST_F(ClientLibraryTest, CRoundTripThroughTheBroker) {
  postern_client* client = nullptr;
  ASSERT_EQ(postern_start(kBroker.c_str(), nullptr, &client), POSTERN_OK);
  int32_t error = -1;
  char* name = nullptr;
  EXPECT_EQ(postern_default_profile_name(client,
                                         "Gr\xC3\xBC\xC3\x9F"
                                         "e & co",
                                         &error, &name),
            POSTERN_OK);
  EXPECT_EQ(error, 0);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name,
               "Gr\xC3\xBC\xC3\x9F"
               "e & co");
  postern_free(name);
  // Too many attachments for one request are refused before anything is sent.
  const char* paths[202];
  for (int i = 0; i < 201; ++i) paths[i] = "/tmp/x";
  paths[201] = nullptr;
  postern_mail mail = {};
  mail.attachments = paths;
  int composed = 1;
  EXPECT_EQ(postern_send_mail(client, &mail, &error, &composed), POSTERN_E_BAD_ARGUMENT);
  EXPECT_EQ(composed, 0);
  postern_stop(client);
}

TEST_F(ClientLibraryTest, CppRoundTripThroughTheBroker) {
  postern::MailClient mail;
  postern::BrokerOptions options;
  options.brokerPath = kBroker;
  ASSERT_FALSE(mail.start(options));
  EXPECT_TRUE(mail.running());
  postern::MailResult result = mail.defaultProfileName("Echo");
  ASSERT_TRUE(result.ok()) << result.describe();
  EXPECT_EQ(result.answer["displayName"], "Echo");
  EXPECT_EQ(result.errorName(), "S_OK");
  // A moved client keeps its broker; the one moved from has none.
  postern::MailClient moved = std::move(mail);
  EXPECT_TRUE(moved.running());
  EXPECT_FALSE(mail.running());
  EXPECT_EQ(mail.defaultProfileName().failure, postern::errc::not_started);
  moved.stop();
  EXPECT_FALSE(moved.running());
  EXPECT_EQ(moved.defaultProfileName().failure, postern::errc::not_started);
}

}  // namespace
