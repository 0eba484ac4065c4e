// Two profiles on one Maildir, each with its own transport (two accounts, one
// mail folder): queued mail goes through the profile that queued it, whoever
// flushes, and mail of a profile that is gone waits until a person gives it
// to one.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/broker-provider/ProviderBroker.h"

namespace {

using namespace postern::testing;

class ProviderSharedStoreTest : public ::testing::Test {
 protected:
  ProviderSharedStoreTest() {
    for (const char* account : {"a", "b"}) {
      fs::create_directory(out(account));
      // Keeps each mail it takes; fails (EX_TEMPFAIL) while the flag file exists.
      send[account] = user.writeScript(std::string("send-") + account,
                                       "#!/bin/sh\n[ -e '" + user.path("down") + "' ] && exit 75\nn=$(ls '" +
                                           out(account) + "' | wc -l)\ncat > '" + out(account) + "'/$n.eml\n");
    }
  }

  std::string out(const std::string& account) const { return user.path("out-" + account); }
  // The subjects a transport was given, in order.
  std::vector<std::string> subjects(const std::string& account) const {
    std::vector<std::string> found;
    for (int n = 0; fs::exists(out(account) + "/" + std::to_string(n) + ".eml"); ++n) {
      found.push_back(ReadMail(out(account) + "/" + std::to_string(n) + ".eml")["headers"]["Subject"]);
    }
    return found;
  }
  // Profile A on ~/Mail with transport a; a second profile `second` on the
  // same store, with transport b unless `secondSends` is false.
  void writeProfiles(const std::string& defaultName, const std::string& second = "B", bool secondSends = true) {
    user.writeProfiles("default = \"" + defaultName + "\"\n[profile.A]\nstore = \"~/Mail\"\nsend = [\"" + send["a"] +
                       "\"]\n[profile." + second + "]\nstore = \"~/Mail/\"\n" +
                       (secondSends ? "send = [\"" + send["b"] + "\"]\n" : std::string()));
  }
  std::string submit(ProviderBroker& broker, const std::string& subject) {
    return broker.ask(ProviderPayload("SendMail", {{"silent", "1"}, {"to", "anna@example.org"}, {"subject", subject}}));
  }
  std::vector<std::string> queued() const { return user.messages(user.path("Mail"), ".Outbox"); }

  ProviderUser user;
  std::map<std::string, std::string> send;
};

TEST_F(ProviderSharedStoreTest, EachQueuedMailGoesThroughTheProfileThatQueuedIt) {
  const std::string accepted = "SendMailResponse?error=0&result=1";
  WriteFile(user.path("down"), "");
  writeProfiles("A", "B", false);
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  EXPECT_EQ(submit(broker, "A1"), accepted);
  writeProfiles("B", "B", false);
  EXPECT_EQ(submit(broker, "B1 without a transport"), accepted);
  writeProfiles("B");
  EXPECT_EQ(submit(broker, "B2"), accepted);
  ASSERT_EQ(queued().size(), 3u);
  fs::remove(user.path("down"));

  // A's flush sends A's mail only; B's waits for B's.
  QueueRun run = RunQueue(user, {"--profile", "A", "flush"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "A: 1 sent, 0 still queued, 0 failed; 2 of other profiles left to their flush\n");
  EXPECT_EQ(subjects("a"), std::vector<std::string>{"A1"});
  EXPECT_TRUE(subjects("b").empty());
  run = RunQueue(user, {"list"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("A, B: 2 in the Outbox, 0 in Failed"), 0u) << run.out;
  EXPECT_EQ(run.out.find("A, B:", 1), std::string::npos) << "one store is listed once: " << run.out;
  EXPECT_NE(run.out.find("  profile:    B\n  date:"), std::string::npos) << run.out;

  // A flush of every profile sends each mail through its own.
  WriteFile(user.path("down"), "");
  writeProfiles("A");
  EXPECT_EQ(submit(broker, "A2"), accepted);
  fs::remove(user.path("down"));
  run = RunQueue(user, {"flush"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(subjects("a"), (std::vector<std::string>{"A1", "A2"}));
  EXPECT_EQ(subjects("b"), (std::vector<std::string>{"B1 without a transport", "B2"}));
  EXPECT_TRUE(queued().empty());

  // B renamed C: B's mail goes through no one until a person gives it to C.
  WriteFile(user.path("down"), "");
  writeProfiles("B");
  EXPECT_EQ(submit(broker, "B3"), accepted);
  EXPECT_EQ(broker.end(), 0);
  fs::remove(user.path("down"));
  writeProfiles("A", "C");
  run = RunQueue(user, {"flush"});
  EXPECT_EQ(run.status, 75) << run.err;
  EXPECT_NE(run.err.find("1 mail in the Outbox of " + user.path("Mail") + " was queued by a profile that is not in "),
            std::string::npos)
      << run.err;
  EXPECT_EQ(subjects("a").size(), 2u);
  EXPECT_EQ(subjects("b").size(), 2u);
  ASSERT_EQ(queued().size(), 1u);
  const std::string name = fs::path(queued()[0]).filename().string();
  const std::string id = name.substr(0, name.find(':'));
  run = RunQueue(user, {"list"});
  EXPECT_NE(run.out.find("  state:      waits: its profile \"B\" is not in " + user.profilesPath() +
                         ", so no flush sends it; 'postern-queue --profile NAME retry "),
            std::string::npos)
      << run.out;
  run = RunQueue(user, {"--profile", "C", "retry", id});
  EXPECT_EQ(run.status, 0) << run.err;
  run = RunQueue(user, {"flush"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(subjects("a").size(), 2u);
  EXPECT_EQ(subjects("b"), (std::vector<std::string>{"B1 without a transport", "B2", "B3"}));
}

}  // namespace
