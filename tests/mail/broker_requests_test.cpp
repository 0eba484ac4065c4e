// Requests through the real program: postern-broker serves a client agent over
// its pipe and binds the scriptable provider for every request. The responses
// come back as the client library reads them (every byte the frame announced,
// nothing stripped) and the provider's log shows what the broker did with MAPI.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/mail/TestProvider.h"
#include "tests/support/BrokerProcess.h"
#include "tests/support/ClientAgent.h"

namespace {

using postern::testing::BrokerProcess;
using postern::testing::ClientAgent;
using postern::testing::ExpectInitializationsEndedClean;
using postern::testing::ExpectTwoSessionsHeldAtOnceAndEndedClean;
using postern::testing::Json;
using postern::testing::ProfileRow;
using postern::testing::ScopedPipeDir;
using postern::testing::TestProvider;

constexpr auto kGenerous = std::chrono::seconds(20);
constexpr char kIpcName[] = "mail-requests";
constexpr char kNoSupport[] = "SendMailResponse?error=-2147221246";
constexpr char kNotSupported[] = "SendMailResponse?error=Not%20Supported";

struct Response {
  bool read = false;
  uint32_t id = 0;
  uint32_t sender = 0;
  std::string payload;
};

// A broker whose only admitted client is an agent process. The broker takes the
// provider's environment when it starts, so the test sets the provider up first.
class ServedBroker {
 public:
  ServedBroker() : broker(" --ipc=" + std::string(kIpcName) + " --proc=" + std::to_string(agent.pid())) {}
  ~ServedBroker() {
    agent.kill();
    EXPECT_EQ(broker.waitForExit(kGenerous), 0);
    EXPECT_EQ(broker.standardError(), "");
  }

  // The index of a new connection, or -1.
  int connect() {
    if (!broker.waitForPipe(kIpcName, kGenerous)) return -1;
    std::string answer = agent.command(std::string("connect ") + kIpcName);
    return answer.rfind("ok ", 0) == 0 ? std::stoi(answer.substr(3)) : -1;
  }
  bool send(int connection, uint32_t id, const std::string& payload) {
    return agent.command("send " + std::to_string(connection) + " " + std::to_string(id) + " " + payload) == "ok";
  }
  // "response ID SENDER PAYLOAD"; the payload is the rest of the line, NUL bytes included.
  Response read(int connection) {
    std::string line = agent.command("read " + std::to_string(connection));
    Response response;
    const std::string prefix = "response ";
    if (line.rfind(prefix, 0) != 0) {
      ADD_FAILURE() << "no response: " << line;
      return response;
    }
    size_t idEnd = line.find(' ', prefix.size());
    size_t senderEnd = idEnd == std::string::npos ? idEnd : line.find(' ', idEnd + 1);
    if (senderEnd == std::string::npos) {
      ADD_FAILURE() << "malformed: " << line;
      return response;
    }
    response.read = true;
    response.id = static_cast<uint32_t>(std::stoul(line.substr(prefix.size(), idEnd - prefix.size())));
    response.sender = static_cast<uint32_t>(std::stoul(line.substr(idEnd + 1, senderEnd - idEnd - 1)));
    response.payload = line.substr(senderEnd + 1);
    return response;
  }
  Response ask(int connection, uint32_t id, const std::string& payload) {
    if (!send(connection, id, payload)) {
      ADD_FAILURE() << "not sent: " << payload;
      return {};
    }
    return read(connection);
  }

  ScopedPipeDir pipes;
  ClientAgent agent;
  BrokerProcess broker;
};

TEST(BrokerRequestsTest, UnusableMapiIsAnsweredWithNoSupportAndRunsNoHandler) {
  struct Case {
    const char* name;
    const char* variant;  // null: a folder without the library
    Json script;
    std::vector<std::string> calls;
  } cases[] = {
      {"library missing", nullptr, Json::object(), {}},
      {"MAPIInitialize missing", "no-initialize", Json::object(), {"load", "unload"}},
      {"MAPIInitialize fails",
       "",
       {{"results", {{"MAPIInitialize", "0x80004005"}}}},
       {"load", "MAPIInitialize", "unload"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProvider provider(c.variant != nullptr ? c.variant : "");
    if (c.variant == nullptr) provider.useEmptyFolder();
    provider.writeScript(c.script);
    {
      ServedBroker served;
      int connection = served.connect();
      ASSERT_GE(connection, 0) << served.broker.standardError();
      Response response = served.ask(connection, 31, "AutoCompleteFileName?displayName=x&parent=5");
      EXPECT_EQ(response.id, 31u);
      EXPECT_EQ(response.payload, kNoSupport);
    }
    EXPECT_EQ(provider.callSequence(), c.calls);
  }
}

TEST(BrokerRequestsTest, EveryRequestOfAConnectionBindsMapiAfresh) {
  TestProvider provider;
  struct Request {
    uint32_t id;
    const char* payload;
    uint64_t window;
  } requests[] = {
      {4000000000u, "sendmail?parent=123abc", 123},
      {7, "NoSuchRequest", 0},
  };
  std::vector<std::string> expectedCalls;
  {
    ServedBroker served;
    int connection = served.connect();
    ASSERT_GE(connection, 0) << served.broker.standardError();
    for (const Request& request : requests) {
      SCOPED_TRACE(request.payload);
      Response response = served.ask(connection, request.id, request.payload);
      ASSERT_TRUE(response.read);
      EXPECT_EQ(response.id, request.id);
      EXPECT_EQ(response.sender, static_cast<uint32_t>(served.broker.pid()));
      // Exactly the text: a terminating zero would show as a last byte here.
      EXPECT_EQ(response.payload, kNotSupported);
      // MAPI is gone before the response is written.
      std::vector<std::string> sequence = provider.callSequence();
      ASSERT_FALSE(sequence.empty());
      EXPECT_EQ(sequence.back(), "unload");
      for (const char* call :
           {"load", "MAPIInitialize", "MAPILogonEx", "IMAPISession::Logoff", "MAPIUninitialize", "unload"}) {
        expectedCalls.push_back(call);
      }
    }
  }
  EXPECT_EQ(provider.callSequence(), expectedCalls);

  std::vector<Json> logons = provider.calls("MAPILogonEx");
  std::vector<Json> starts = provider.calls("MAPIInitialize");
  std::vector<Json> ends = provider.calls("MAPIUninitialize");
  ASSERT_EQ(logons.size(), std::size(requests));
  ASSERT_EQ(starts.size(), std::size(requests));
  ASSERT_EQ(ends.size(), std::size(requests));
  for (size_t i = 0; i < std::size(requests); ++i) {
    SCOPED_TRACE(requests[i].payload);
    EXPECT_EQ(logons[i]["uiParam"], requests[i].window);
    EXPECT_EQ(logons[i]["flags"], 0x63);
    EXPECT_EQ(ends[i]["thread"], starts[i]["thread"]);
    EXPECT_EQ(ends[i]["liveObjects"], 0);
    EXPECT_EQ(ends[i]["liveBlocks"], 0);
    EXPECT_EQ(ends[i].count("error"), 0u);
  }
}

TEST(BrokerRequestsTest, AutoCompleteFileNameAnswersTheDefaultProfileOrTheProposal) {
  TestProvider provider;
  struct Case {
    const char* name;
    Json profiles;
    const char* request;
    const char* response;
  } cases[] = {
      {"default profile",
       {ProfileRow("Home", false), ProfileRow("Work", true)},
       "AutoCompleteFileName?displayName=Mine",
       "SendMailResponse?displayName=Work&error=0"},
      // One row in an explicit array: a braced list of one element is that element itself to some compilers.
      {"non-ASCII default profile", Json::array({ProfileRow("B\xC3\xBCro", true)}),
       "AutoCompleteFileName?displayName=Mine", "SendMailResponse?displayName=B%c3%bcro&error=0"},
      {"no default profile", Json::array({ProfileRow("Home", false)}), "AutoCompleteFileName?displayName=Mine",
       "SendMailResponse?displayName=Mine&error=0"},
  };
  ServedBroker served;
  int connection = served.connect();
  ASSERT_GE(connection, 0) << served.broker.standardError();
  uint32_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each request initialises MAPI anew and so reads the script anew.
    provider.writeScript({{"profileTable", c.profiles}});
    provider.clearLog();
    Response response = served.ask(connection, ++id, c.request);
    EXPECT_EQ(response.id, id);
    EXPECT_EQ(response.payload, c.response);
    ExpectInitializationsEndedClean(provider, 1);
  }
}

TEST(BrokerRequestsTest, LargeRequestsAndResponsesPassAndTheConnectionGoesOn) {
  TestProvider provider;
  // Without a default profile the answer is the proposal: as large as the request.
  provider.writeScript({{"profileTable", {ProfileRow("Home", false)}}});
  ServedBroker served;
  int connection = served.connect();
  ASSERT_GE(connection, 0) << served.broker.standardError();
  uint32_t id = 0;
  // Beyond one packet of a default Linux (416 KB), beyond any pipe socket's
  // send buffer (2 MiB at most), and far beyond.
  for (size_t size : {300 * 1000, 1 << 20, 16 << 20}) {
    SCOPED_TRACE(size);
    const std::string name(size, 'n');
    Response response = served.ask(connection, ++id, "AutoCompleteFileName?displayName=" + name);
    EXPECT_EQ(response.id, id);
    EXPECT_EQ(response.payload.size(), name.size() + 37);
    EXPECT_TRUE(response.payload == "SendMailResponse?displayName=" + name + "&error=0");
  }
  Response small = served.ask(connection, ++id, "AutoCompleteFileName?displayName=Mine");
  EXPECT_EQ(small.id, id);
  EXPECT_EQ(small.payload, "SendMailResponse?displayName=Mine&error=0");
}

TEST(BrokerRequestsTest, TwoConnectionsHoldSessionsAtOnce) {
  TestProvider provider;
  // Each logon is held until two sessions are alive in the broker: only
  // connections served side by side get there.
  provider.writeScript({{"logonBarrier", 2}});
  {
    ServedBroker served;
    int first = served.connect();
    int second = served.connect();
    ASSERT_GE(first, 0) << served.broker.standardError();
    ASSERT_GE(second, 0);
    ASSERT_TRUE(served.send(first, 1, "Other?parent=1"));
    ASSERT_TRUE(served.send(second, 2, "Other?parent=2"));
    Response one = served.read(first);
    Response two = served.read(second);
    EXPECT_EQ(one.id, 1u);
    EXPECT_EQ(two.id, 2u);
    EXPECT_EQ(one.payload, kNotSupported);
    EXPECT_EQ(two.payload, kNotSupported);
  }
  ExpectTwoSessionsHeldAtOnceAndEndedClean(provider);
}

}  // namespace
