// SendMail and OutlookGetAddrs through the real program: postern-broker serves a
// client agent, asks a real postern-policy about every attachment path, reads
// the files it allows and binds the scriptable provider for every request.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ipc/QueryString.h"
#include "tests/mail/MailScripts.h"
#include "tests/mail/TestProvider.h"
#include "tests/support/BrokerProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ClientAgent.h"
#include "tests/support/FileWatch.h"

namespace {

namespace fs = std::filesystem;
using postern::testing::BrokerProcess;
using postern::testing::BuiltProgram;
using postern::testing::ChildProcess;
using postern::testing::ClientAgent;
using postern::testing::ExpectInitializationsEndedClean;
using postern::testing::FileWatch;
using postern::testing::Json;
using postern::testing::MailScript;
using postern::testing::ScopedPipeDir;
using postern::testing::TestProvider;

// The longest wait for the broker's pipe to appear and for the broker to exit.
constexpr auto kGenerous = std::chrono::seconds(20);
constexpr char kIpcName[] = "mail-handlers";
constexpr char kPolicyName[] = "mail-handlers-policy";

// Builds the request with the program's own serializer, so names and values are escaped as the
// broker expects. The result is copied into the returned string before the temporary UTF-8 text is
// gone.
std::string Payload(const char* name, std::initializer_list<std::pair<const char*, std::string>> params) {
  CQueryString query;
  query.name = CEncodedString(name);
  for (const auto& [key, value] : params) query.params[CEncodedString(key)] = CEncodedString(value.c_str());
  return CEncodedString::utf8Copy(query.serialize()).asUtf8();
}

// Binary mode keeps every byte as stored; a file that cannot be opened reads as "".
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The broker with a policy broker beside it, one connection from an agent.
// Without a policy broker (no allowed folder) the broker reads every path.
class MailBroker {
 public:
  // The policy broker takes its pipe name and the one allowed folder as arguments, and the broker
  // finds it by the same name through --broker. The agent's process id goes into the broker's
  // command line, so the agent must be running first.
  explicit MailBroker(const std::string& allowedFolder)
      : policy(std::make_unique<ChildProcess>(
            std::vector<std::string>{BuiltProgram("postern-policy"), kPolicyName, allowedFolder},
            ChildProcess::Options{})),
        broker(" --broker=" + std::string(kPolicyName) + " --ipc=" + kIpcName +
               " --proc=" + std::to_string(agent.pid())) {}
  // `policy` stays null and --broker is left out.
  MailBroker() : broker(" --ipc=" + std::string(kIpcName) + " --proc=" + std::to_string(agent.pid())) {}
  // Killing the agent is what makes the broker end: it must then exit by itself with 0 and nothing
  // on standard error. Every test that holds a MailBroker therefore also checks its shutdown.
  ~MailBroker() {
    agent.kill();
    EXPECT_EQ(broker.waitForExit(kGenerous), 0);
    EXPECT_EQ(broker.standardError(), "");
  }

  // Must succeed before ask() is used. The "0" in the reply is the number of the connection, which
  // ask() puts into its send and read commands.
  bool connect() {
    if (!broker.waitForPipe(kIpcName, kGenerous)) return false;
    return agent.command(std::string("connect ") + kIpcName) == "ok 0";
  }
  // The response payload to one request on the connection, "" when none came.
  std::string ask(uint32_t id, const std::string& payload) {
    if (agent.command("send 0 " + std::to_string(id) + " " + payload) != "ok") return "";
    std::string line = agent.command("read 0");
    // The reply must carry the id of this request, so an answer to another one counts as none.
    const std::string prefix = "response " + std::to_string(id) + " ";
    if (line.rfind(prefix, 0) != 0) return "";
    // One more field stands between the id and the payload. For id 11 the prefix is 12 characters
    // long, so the search starts at that field and the payload begins after the next space.
    return line.substr(line.find(' ', prefix.size()) + 1);
  }

  // Members are built in this order and destroyed in reverse: the pipe folder exists before any
  // process starts and outlasts them all, and `agent` has to stay above `broker`, whose arguments
  // use its pid.
  ScopedPipeDir pipes;
  std::unique_ptr<ChildProcess> policy;
  ClientAgent agent;
  BrokerProcess broker;
};

class BrokerMailRequestsTest : public ::testing::Test {
 protected:
  BrokerMailRequestsTest() {
    // mkdtemp writes the final name over the X characters, so it needs a writable array and not a
    // literal.
    char pattern[] = "/tmp/postern-e2e-mail-XXXXXX";
    root = mkdtemp(pattern);
    fs::create_directory(root + "/shared");
    fs::create_directory(root + "/private");
    fs::create_directory(root + "/streams");
    shared = root + "/shared/minutes.txt";
    secret = root + "/private/secret.txt";
    std::string bytes(9000, '\0');
    // The bytes run from 0 to 252 and start over, covering zero bytes, line ends and values above
    // 127. Since 253 shares no factor with a power of two, a block of such a size that is lost,
    // repeated or misplaced changes the content.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
    std::ofstream(shared, std::ios::binary) << bytes;
    std::ofstream(secret) << "secret";
  }
  ~BrokerMailRequestsTest() override { fs::remove_all(root); }

  // Set up before a test starts its MailBroker, because the broker process gets the script and log
  // paths from the environment it inherits.
  TestProvider provider;
  std::string root;
  std::string shared;
  std::string secret;
};

TEST_F(BrokerMailRequestsTest, SendMailAttachesWhatThePolicyBrokerAllowsAndSubmitsOrShowsTheForm) {
  Json script = MailScript();
  script["streamFolder"] = root + "/streams";
  provider.writeScript(script);
  // Both watches start after the fixture has written the files and before the broker runs, so the
  // fixture's own writes do not count.
  FileWatch sharedWatch(shared);
  FileWatch secretWatch(secret);
  {
    MailBroker served(root + "/shared");
    ASSERT_TRUE(served.connect()) << served.broker.standardError();
    // The third path begins with the allowed folder but leads through ".." to the private file;
    // comparing the beginning of the text alone would let it pass.
    const std::string attachment = shared + ";" + secret + ";" + root + "/shared/../private/secret.txt";
    // Refused paths do not fail the request: they are left out, and the message is still submitted
    // with result 1.
    EXPECT_EQ(served.ask(11, Payload("SendMail", {{"silent", "1"},
                                                  {"to", "Anna"},
                                                  {"subject", "Minutes"},
                                                  {"attachment", attachment},
                                                  {"parent", "9"}})),
              "SendMailResponse?error=0&result=1");
    // The log is read as soon as the answer is in, so the broker has to unload MAPI before it
    // responds.
    ExpectInitializationsEndedClean(provider, 1);
    EXPECT_EQ(provider.calls("IMessage::SubmitMessage").size(), 1u);
    std::vector<Json> created = provider.calls("IMessage::CreateAttach");
    ASSERT_EQ(created.size(), 1u);
    std::vector<Json> opened = provider.calls("IAttach::OpenProperty");
    ASSERT_EQ(opened.size(), 1u);
    // The provider keeps what is written to a stream in a file named after the stream number it
    // logs, which lets the attachment's data be compared byte for byte.
    EXPECT_EQ(ReadAll(root + "/streams/stream-" + std::to_string(opened[0]["stream"].get<long>()) + ".bin"),
              ReadAll(shared));
    EXPECT_TRUE(sharedWatch.read());
    EXPECT_FALSE(secretWatch.opened());
    // Each path was put to the policy broker: one allowed, two refused.
    const std::string decisions = served.policy->standardError();
    // The policy broker writes one line per decision. The rfind below with position 0 tests
    // whether the text starts with the line that allows the shared file.
    EXPECT_EQ(static_cast<size_t>(std::count(decisions.begin(), decisions.end(), '\n')), 3u) << decisions;
    EXPECT_EQ(decisions.rfind("postern-policy: allow " + shared + "\n", 0), 0u) << decisions;

    // Without "silent" the same connection gets the compose form.
    provider.clearLog();
    EXPECT_EQ(served.ask(12, Payload("SendMail", {{"to", "Anna"}, {"parent", "9"}})),
              "SendMailResponse?error=0&result=1");
    EXPECT_EQ(provider.calls("IMAPISession::ShowForm").size(), 1u);
    EXPECT_TRUE(provider.calls("IMessage::SubmitMessage").empty());
    ExpectInitializationsEndedClean(provider, 1);
  }
  // Leaving the block has shut the broker down, so this also covers the second request and the
  // shutdown.
  EXPECT_FALSE(secretWatch.opened());
}

// A FIFO that nobody writes to, read by a broker without a policy broker (which
// would refuse it): opened as a file it would hold the connection's thread for
// good. It becomes an attachment without data, and the connection goes on.
TEST_F(BrokerMailRequestsTest, SendMailWithAFifoAttachmentIsAnsweredAndTheConnectionGoesOn) {
  const std::string fifo = root + "/shared/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Json script = MailScript();
  script["streamFolder"] = root + "/streams";
  provider.writeScript(script);
  MailBroker served;
  ASSERT_TRUE(served.connect()) << served.broker.standardError();
  EXPECT_EQ(served.ask(21, Payload("SendMail", {{"silent", "1"}, {"to", "Anna"}, {"attachment", fifo}})),
            "SendMailResponse?error=0&result=1");
  // The attachment is created, but with no write to its stream, and the message is still
  // submitted.
  EXPECT_EQ(provider.calls("IMessage::CreateAttach").size(), 1u);
  EXPECT_TRUE(provider.calls("IStream::Write").empty());
  EXPECT_EQ(provider.calls("IMessage::SubmitMessage").size(), 1u);
  // An answer here shows that the connection's thread was not left waiting on the FIFO. The log
  // was not cleared, so the count below covers both messages.
  EXPECT_EQ(served.ask(22, Payload("SendMail", {{"silent", "1"}, {"to", "Anna"}, {"attachment", shared}})),
            "SendMailResponse?error=0&result=1");
  EXPECT_EQ(provider.calls("IMessage::SubmitMessage").size(), 2u);
}

// Answers to OutlookGetAddrs also carry the name SendMailResponse. The kinds asked stand beside
// the error, escaped: %40 is "@" and %3b the semicolon between two addresses. cc was not asked and
// is missing.
TEST_F(BrokerMailRequestsTest, OutlookGetAddrsAnswersResolvedOrFirstNames) {
  provider.writeScript(MailScript());
  MailBroker served(root + "/shared");
  ASSERT_TRUE(served.connect()) << served.broker.standardError();
  EXPECT_EQ(served.ask(21, Payload("OutlookGetAddrs", {{"to", "Anna;Ben"}, {"bcc", "Ben"}})),
            "SendMailResponse?bcc=ben%40example.org&error=0&to=anna%40example.org%3bben%40example.org");
  ExpectInitializationsEndedClean(provider, 1);

  // The running broker picks up the new script because it binds the provider again for each
  // request.
  provider.writeScript(MailScript({{"addressDialog", {{"cancel", true}}}}));
  provider.clearLog();
  // The error is the signed decimal form of 0x80040113, MAPI_E_USER_CANCEL: 2147746067 -
  // 4294967296 = -2147221229. With it come the first names as typed instead of addresses.
  EXPECT_EQ(served.ask(22, Payload("OutlookGetAddrs", {{"to", "Anna;Ben"}, {"bcc", "Ben"}, {"ShowAddressBook", "1"}})),
            "SendMailResponse?bcc=Ben&error=-2147221229&to=Anna");
  EXPECT_EQ(provider.calls("IAddrBook::Address").at(0)["destComps"], Json::array({1, 3}));
  ExpectInitializationsEndedClean(provider, 1);
}

}  // namespace
