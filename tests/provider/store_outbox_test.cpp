#include "provider/send/Outbox.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "provider/profile/ProfileStore.h"
#include "provider/send/MessageClaim.h"
#include "provider/send/QueueListing.h"
#include "provider/send/Transport.h"
#include "tests/provider/StoreTestSupport.h"
#include "tests/support/InChild.h"
#include "tests/support/TempFolder.h"

namespace {

using postern::provider::ComposedMessage;
using postern::provider::FlushOptions;
using postern::provider::FlushOutbox;
using postern::provider::FlushReport;
using postern::provider::MessageStore;
using postern::provider::QueueEntry;
using postern::provider::QueueRecord;
using postern::provider::ReadQueueRecord;
using postern::provider::RecipientKind;
using postern::provider::RunTransport;
using postern::provider::StoreFolder;
using postern::provider::StoreStatus;
using postern::provider::SubmitMessage;
using postern::provider::SubmitOptions;
using postern::provider::SubmitOutcome;
using postern::provider::SubmitReport;
using postern::provider::TransportResult;
using postern::testing::InChild;
using postern::testing::ReadFile;
using postern::testing::ReadMessage;
using postern::testing::TempFolder;
using postern::testing::WriteFile;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Only the subject varies, so the subject is what tells messages apart in the tests. The second
// recipient is a Bcc without a display name.
ComposedMessage message(const std::string& subject) {
  ComposedMessage composed;
  composed.from = "Jane <jane@example.org>";
  composed.recipients = {{"Ben", "ben@example.org", RecipientKind::To}, {"", "hidden@example.org", RecipientKind::Bcc}};
  composed.subject = subject;
  composed.body = "text";
  return composed;
}

class StoreOutbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(openStore(store_).ok());
    // Records each message it is given (standard input) as sent-N, N from 1,
    // and its arguments one a line as args-N.
    script("record",
           "n=$(ls \"$0.d\" | grep -c '^sent-'); n=$((n + 1)); cat > \"$0.d/sent-$n\"; "
           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.d/args-$n\"");
    mkdir(folder_.file("record.d").c_str(), 0700);
    script("fail", "cat > /dev/null; echo 'no route to host' >&2; exit 75");
    // Ignores SIGTERM and leaves a child of its own behind, which must end too.
    script("hang", "trap '' TERM; sleep 1000 & echo $! > \"$0.child\"; wait");
  }
  StoreStatus openStore(std::unique_ptr<MessageStore>& store) {
    postern::provider::Profile profile;
    profile.store = folder_.file("Mail");
    return postern::provider::OpenProfileStore(profile, store);
  }
  void script(const std::string& name, const std::string& body) {
    WriteFile(folder_.file(name), "#!/bin/sh\n" + body + "\n", 0700);
  }
  std::vector<std::string> command(const std::string& name) { return {folder_.file(name)}; }
  std::string recorded(int n) { return ReadFile(folder_.file("record.d/sent-" + std::to_string(n))); }
  std::string subjectOf(const std::string& path) {
    TempFolder out("store-outbox-read");
    nlohmann::json read = ReadMessage(path, out.path());
    return read.is_object() ? read["subject"].get<std::string>() : "(unreadable)";
  }
  StoreStatus submit(const std::string& subject, const SubmitOptions& options, SubmitReport& report) {
    ::testing::internal::CaptureStderr();
    StoreStatus status = SubmitMessage(*store_, message(subject), options, report);
    errors_ += ::testing::internal::GetCapturedStderr();
    std::this_thread::sleep_for(5ms);  // mail is listed by its file's time
    return status;
  }
  // Makes a queued mail look submitted a minute ago.
  void age(const std::string& path) {
    const timeval then[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
    ASSERT_EQ(utimes(path.c_str(), then), 0);
  }
  FlushReport flush(const std::vector<std::string>& send, FlushOptions how) {
    ::testing::internal::CaptureStderr();
    FlushReport report = FlushOutbox(*store_, {send, true, {}}, how);
    errors_ += ::testing::internal::GetCapturedStderr();
    return report;
  }

  TempFolder folder_{"store-outbox"};
  std::unique_ptr<MessageStore> store_;
  // Grows with each submit and is not cleared within a test.
  std::string errors_;
};

TEST_F(StoreOutbox, ASentMessageIsTheTransportsInputThenMovesToSentAsSeen) {
  SubmitReport outcome;
  // Arguments reach the program as they are: no shell reads them.
  SubmitOptions options{{folder_.file("record"), "-t", "a b; touch pwned", "$(id)"}, true, {}};
  ASSERT_TRUE(submit("hello", options, outcome).ok());
  EXPECT_EQ(outcome.outcome, SubmitOutcome::Sent);
  EXPECT_TRUE(store_->messages(StoreFolder::Outbox).empty());
  const auto sent = store_->messages(StoreFolder::Sent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].substr(sent[0].size() - 4), ":2,S");
  EXPECT_EQ(ReadFile(sent[0]), recorded(1));
  // The Bcc header is there for a transport run with -t.
  EXPECT_NE(recorded(1).find("\nBcc: hidden@example.org\n"), std::string::npos);
  EXPECT_EQ(ReadFile(folder_.file("record.d/args-1")), "-t\na b; touch pwned\n$(id)\n");
  EXPECT_EQ(access(folder_.file("pwned").c_str(), F_OK), -1);
  EXPECT_EQ(errors_, "");
}

TEST_F(StoreOutbox, WithoutASentFolderASentMessageIsRemoved) {
  SubmitReport outcome;
  ASSERT_TRUE(submit("gone", {command("record"), false, {}}, outcome).ok());
  EXPECT_EQ(outcome.outcome, SubmitOutcome::Sent);
  EXPECT_EQ(outcome.path, "");
  EXPECT_TRUE(store_->messages(StoreFolder::Outbox).empty());
  EXPECT_TRUE(store_->messages(StoreFolder::Sent).empty());
  EXPECT_NE(recorded(1).find("Subject: gone"), std::string::npos);
}

TEST_F(StoreOutbox, ASubmitSendsItsOwnMailFirstAndQueuedMailWaitsForAFlushWithAGrowingDelay) {
  SubmitReport report;
  ASSERT_TRUE(submit("first", {command("fail"), true, {}}, report).ok());
  EXPECT_EQ(report.outcome, SubmitOutcome::Queued);
  EXPECT_NE(report.reason.find("failed with exit status 75: no route to host; it is tried again with the next mail "
                               "sent once 60 s have passed (postern-queue flush sends it now)"),
            std::string::npos)
      << report.reason;
  const int64_t queuedAt = std::time(nullptr);
  std::this_thread::sleep_for(20ms);
  // No transport at all: queued too; this one goes to no sent folder.
  ASSERT_TRUE(submit("second", {{}, false, {}}, report).ok());
  EXPECT_EQ(report.outcome, SubmitOutcome::Queued);
  EXPECT_NE(report.reason.find("no transport"), std::string::npos);

  // A working transport sends the new mail at once, and only it.
  ASSERT_TRUE(submit("third", {command("record"), true, {}}, report).ok());
  EXPECT_EQ(report.outcome, SubmitOutcome::Sent);
  EXPECT_NE(recorded(1).find("Subject: third\n"), std::string::npos);
  EXPECT_EQ(recorded(2), "");
  ASSERT_EQ(store_->messages(StoreFolder::Outbox).size(), 2u);

  // The failed one's next try is stored; a due-only flush leaves it, the
  // never-tried one goes once it is not just submitted (by another, that
  // would hand it over itself).
  const std::string first = store_->messages(StoreFolder::Outbox)[0];
  EXPECT_EQ(flush(command("record"), {true, false}).sent, 0u);
  age(store_->messages(StoreFolder::Outbox)[1]);
  QueueRecord record = ReadQueueRecord(*store_, first);
  EXPECT_EQ(record.attempts, 1u);
  EXPECT_NEAR(static_cast<double>(record.nextTry), static_cast<double>(queuedAt + 60), 2.0);
  EXPECT_EQ(record.sendingSince, 0);
  FlushReport flushed = flush(command("record"), {true, false});
  EXPECT_EQ(flushed.sent, 1u);
  EXPECT_EQ(flushed.queued, 1u);
  EXPECT_NE(recorded(2).find("Subject: second\n"), std::string::npos);

  // Each temporary failure doubles the wait.
  for (unsigned attempt = 2; attempt <= 4; ++attempt) {
    SCOPED_TRACE(attempt);
    const int64_t before = std::time(nullptr);
    EXPECT_EQ(flush(command("fail"), {false, false}).queued, 1u);
    record = ReadQueueRecord(*store_, first);
    EXPECT_EQ(record.attempts, attempt);
    EXPECT_GE(record.nextTry, before + (int64_t{60} << (attempt - 1)));
    EXPECT_LE(record.nextTry, std::time(nullptr) + (int64_t{60} << (attempt - 1)));
  }
  EXPECT_EQ(postern::provider::RetryDelaySeconds(20), 4 * 3600);
  EXPECT_EQ(flush(command("record"), {false, false}).sent, 1u);
  EXPECT_TRUE(store_->messages(StoreFolder::Outbox).empty());
  EXPECT_FALSE(fs::exists(folder_.file("Mail/.Outbox/state/" + store_->uniqueName(first) + ".json")));
  const auto sent = store_->messages(StoreFolder::Sent);
  ASSERT_EQ(sent.size(), 2u);  // "second" went to no sent folder
  // Listed by the file's time, which a move keeps: "first" was written first.
  EXPECT_EQ(subjectOf(sent[0]), "first");
  EXPECT_EQ(subjectOf(sent[1]), "third");
}

TEST_F(StoreOutbox, ExitStatusesTellATemporaryFailureFromARefusal) {
  struct Case {
    TransportResult::Kind kind;
    int status;
    bool temporary;
    int serverReply = 0;
  } cases[] = {
      // msmtp exits 69 for a server's 451 as for its 552: the reply decides.
      {TransportResult::Kind::Failed, 69, true, 451}, {TransportResult::Kind::Failed, 69, false, 552},
      {TransportResult::Kind::Failed, 75, true},      {TransportResult::Kind::Failed, 74, true},
      {TransportResult::Kind::Failed, 71, true},      {TransportResult::Kind::Failed, 128 + 9, true},
      {TransportResult::Kind::TimedOut, -1, true},    {TransportResult::Kind::NotStarted, -1, true},
      {TransportResult::Kind::Failed, 69, false},     {TransportResult::Kind::Failed, 65, false},
      {TransportResult::Kind::Failed, 67, false},     {TransportResult::Kind::Failed, 1, false},
      {TransportResult::Kind::Delivered, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TransportResult result;
    result.kind = c.kind;
    result.status = c.status;
    result.serverReply = c.serverReply;
    EXPECT_EQ(result.temporary(), c.temporary);
  }
}

// The words kept are the server's reply when the transport quotes one, not
// its closing line; a port number is no reply.
TEST_F(StoreOutbox, TheTransportsWordsAreTheServersReplyWhenItQuotesOne) {
  const std::string input = folder_.file("input");
  WriteFile(input, "message");
  struct Case {
    const char* says;
    const char* said;
    int reply;
  } cases[] = {
      {"msmtp: the server did not accept the mail\nmsmtp: server message: 451 4.3.0 try later\n"
       "msmtp: could not send mail",
       "msmtp: server message: 451 4.3.0 try later", 451},
      {"550-5.1.1 no such user\n550 5.1.1 really", "550 5.1.1 really", 550},
      {"cannot connect to mail.example.org, port 587: refused\n\n",
       "cannot connect to mail.example.org, port 587: refused", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    script("says", std::string("cat > /dev/null; printf '%s\\n' '") + c.says + "' >&2; exit 69");
    ::testing::internal::CaptureStderr();
    const TransportResult result = RunTransport(command("says"), input, 5s);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.said, c.said);
    EXPECT_EQ(result.serverReply, c.reply);
  }
}

TEST_F(StoreOutbox, ARefusedMailMovesToFailedWithTheTransportsWordsAndBackOnlyWhenAsked) {
  script("refuse", "cat > /dev/null; echo 'smtp: 552 message too big' >&2; exit 69");
  SubmitReport report;
  ASSERT_TRUE(submit("too big", {command("refuse"), true, {}}, report).ok());
  EXPECT_EQ(report.outcome, SubmitOutcome::Failed);
  EXPECT_NE(report.reason.find("552 message too big"), std::string::npos) << report.reason;
  EXPECT_TRUE(store_->messages(StoreFolder::Outbox).empty());
  const auto failed = store_->messages(StoreFolder::Failed);
  ASSERT_EQ(failed, std::vector<std::string>{report.path});
  const QueueRecord record = ReadQueueRecord(*store_, failed[0]);
  EXPECT_TRUE(record.refused);
  EXPECT_NE(record.lastError.find("exit status 69: smtp: 552 message too big"), std::string::npos);

  // Never tried again by itself, and it delays nothing.
  EXPECT_EQ(flush(command("record"), {false, false}).sent, 0u);
  EXPECT_EQ(recorded(1), "");
  auto listed = postern::provider::ListQueue(*store_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].state, QueueEntry::State::Failed);
  EXPECT_EQ(listed[0].subject, "too big");
  EXPECT_EQ(listed[0].recipients, (std::vector<std::string>{"ben@example.org", "hidden@example.org"}));

  // Asked, it is queued again and the next flush sends it.
  EXPECT_EQ(postern::provider::RequeueFailed(*store_, "no-such").error, ENOENT);
  ASSERT_TRUE(postern::provider::RequeueFailed(*store_, listed[0].id.substr(0, 8)).ok());
  EXPECT_TRUE(store_->messages(StoreFolder::Failed).empty());
  ASSERT_EQ(store_->messages(StoreFolder::Outbox).size(), 1u);
  const QueueRecord requeued = ReadQueueRecord(*store_, store_->messages(StoreFolder::Outbox)[0]);
  EXPECT_EQ(requeued.attempts, 0u);
  EXPECT_FALSE(requeued.refused);
  EXPECT_NE(requeued.lastError.find("552"), std::string::npos);
  EXPECT_EQ(flush(command("record"), {true, false}).sent, 1u);
  EXPECT_NE(recorded(1).find("Subject: too big"), std::string::npos);
}

// A transport that may still have a mail (its lock held, here by the test)
// is never joined by a second one; a hand-over that was cut off is listed as
// such and sent again.
TEST_F(StoreOutbox, AMailAnotherTransportHoldsIsPassedByAndACutOffHandOverIsSentAgain) {
  SubmitReport report;
  ASSERT_TRUE(submit("held", {{}, true, {}}, report).ok());
  const std::string path = report.path;
  {
    const int held = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(flush(command("record"), {false, false}).queued, 1u);
    EXPECT_EQ(recorded(1), "");
    auto listed = postern::provider::ListQueue(*store_);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].state, QueueEntry::State::Sending);
    EXPECT_EQ(postern::provider::DropQueued(*store_, listed[0].id).error, EBUSY);
    close(held);
  }
  QueueRecord cutOff;
  cutOff.sendingSince = std::time(nullptr) - 5;
  ASSERT_TRUE(postern::provider::WriteQueueRecord(*store_, path, cutOff).ok());
  EXPECT_EQ(postern::provider::ListQueue(*store_)[0].state, QueueEntry::State::Interrupted);
  EXPECT_EQ(flush(command("record"), {true, false}).sent, 1u);
  EXPECT_NE(recorded(1).find("Subject: held"), std::string::npos);

  ASSERT_TRUE(submit("dropped", {{}, true, {}}, report).ok());
  ASSERT_TRUE(postern::provider::DropQueued(*store_, store_->uniqueName(report.path)).ok());
  EXPECT_TRUE(postern::provider::ListQueue(*store_).empty());

  // A record edited into other types counts as none: the mail is sent.
  ASSERT_TRUE(submit("odd record", {{}, true, {}}, report).ok());
  WriteFile(folder_.file("Mail/.Outbox/state/" + store_->uniqueName(report.path) + ".json"),
            "{\"attempts\": \"many\", \"next_try\": [1]}");
  EXPECT_EQ(ReadQueueRecord(*store_, report.path).attempts, 0u);
  EXPECT_EQ(flush(command("record"), {false, false}).sent, 1u);
}

// A mail reader open on the Outbox marks a new mail seen by moving it from
// new/ to cur/, a synchronizer adds to its name; when that happens while the
// transport has the mail, the sent mail must still leave the Outbox, or the
// next flush sends it again.
TEST_F(StoreOutbox, AMailRenamedWhileItIsSentLeavesTheOutboxAllTheSame) {
  const std::string outbox = folder_.file("Mail/.Outbox");
  const struct {
    const char* renamedAs;  // the name in cur/ after the name in new/
    bool keepInSent;
  } cases[] = {{":2,S", true}, {",U=7:2,S", true}, {":2,S", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.renamedAs) + (c.keepInSent ? ", kept in Sent" : ", no sent folder"));
    script("rename", "cat > /dev/null; for m in '" + outbox + "'/new/*; do mv \"$m\" '" + outbox + "/cur/'\"${m##*/}" +
                         c.renamedAs + "\"; done");
    SubmitReport report;
    ASSERT_TRUE(submit("renamed", {command("rename"), c.keepInSent, {}}, report).ok());
    EXPECT_EQ(report.outcome, SubmitOutcome::Sent);
    EXPECT_TRUE(store_->messages(StoreFolder::Outbox).empty());
    EXPECT_EQ(report.path.empty(), !c.keepInSent);
    if (c.keepInSent) {
      EXPECT_NE(report.path.find("/.Sent/cur/"), std::string::npos) << report.path;
      EXPECT_EQ(access(report.path.c_str(), F_OK), 0) << report.path;
    }
    EXPECT_EQ(flush(command("record"), {false, false}).sent, 0u);
    EXPECT_EQ(errors_, "");
    errors_.clear();
  }
  EXPECT_EQ(recorded(1), "");
}

// Before, each submit first re-ran the queue under one lock: with a hung
// transport five submits at once took 1, 2, 3, 4, 5 time-outs. Now the five
// transports hang side by side, each submit waiting for its own only.
TEST_F(StoreOutbox, SubmitsAtOnceWithAHungTransportEachWaitOnlyForTheirOwnMail) {
  script("slow", "touch \"$0.d/$$\"; cat > /dev/null; sleep 30");
  fs::create_directory(folder_.file("slow.d"));
  SubmitReport report;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(submit("waiting " + std::to_string(i), {{}, true, {}}, report).ok());
  std::vector<std::thread> submits;
  for (int i = 0; i < 5; ++i) {
    submits.emplace_back([&, i] {
      SubmitReport own;
      SubmitMessage(*store_, message("at once " + std::to_string(i)), {command("slow"), true, 2s}, own);
    });
  }
  ::testing::internal::CaptureStderr();
  // Within the first time-out all five have started; one after another, one would have.
  size_t running = 0;
  for (int i = 0; i < 150 && running < 5; ++i, std::this_thread::sleep_for(10ms)) {
    running = static_cast<size_t>(std::distance(fs::directory_iterator(folder_.file("slow.d")), {}));
  }
  for (std::thread& submit : submits) submit.join();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(running, 5u);
  // Each handed over its own mail only: the five waiting were not tried.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.file("slow.d")), {}), 5);
  EXPECT_EQ(store_->messages(StoreFolder::Outbox).size(), 10u);
}

TEST_F(StoreOutbox, ASubmitStartsTheFlushCommandOnlyWhenOtherMailIsDueAndTheTransportAnswered) {
  script("flush", "touch \"$0.ran\"");
  const std::string ran = folder_.file("flush.ran");
  SubmitOptions options{command("record"), true, {}, command("flush")};
  SubmitReport report;
  ASSERT_TRUE(submit("alone", options, report).ok());
  ASSERT_TRUE(submit("waits", {{}, true, {}}, report).ok());
  age(report.path);
  ASSERT_TRUE(submit("failing", {command("fail"), true, {}, command("flush")}, report).ok());
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(ran)) << "nothing else was due, then the transport failed";
  ASSERT_TRUE(submit("sent", options, report).ok());
  for (int i = 0; i < 500 && !fs::exists(ran); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(ran));
  EXPECT_EQ(report.outcome, SubmitOutcome::Sent);
}

// Profiles A and B share the store: a flush of A sends A's mail and mail that
// names no profile (queued before mail named one), never B's, not even one
// whose submit has yet to write its record. A's submit starts no flush for
// B's due mail.
TEST_F(StoreOutbox, AFlushSendsOnlyItsOwnProfilesMailAndMailThatNamesNone) {
  std::string older;
  ASSERT_TRUE(store_->deliver(StoreFolder::Outbox, message("older"), postern::provider::kFlagNone, older).ok());
  age(older);
  std::this_thread::sleep_for(5ms);
  SubmitReport report;
  ASSERT_TRUE(submit("A's", {{}, true, {}, {}, "A"}, report).ok());
  age(report.path);
  ASSERT_TRUE(submit("B's", {{}, true, {}, {}, "B"}, report).ok());
  age(report.path);
  // A submit of B under way: its mail is there, its record not yet; it holds
  // the records' folder shared meanwhile.
  const std::string state = postern::provider::QueueStateFolder(*store_, StoreFolder::Outbox);
  const int submitting = open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(submitting, LOCK_SH), 0);
  std::string underWay;
  ASSERT_TRUE(
      store_->deliver(StoreFolder::Outbox, message("B's under way"), postern::provider::kFlagNone, underWay).ok());
  FlushReport flushed;
  std::thread flusher([&] { flushed = FlushOutbox(*store_, {command("record"), true, {}, {}, "A"}, {false, false}); });
  std::this_thread::sleep_for(200ms);
  postern::provider::QueueRecord record;
  record.profile = "B";
  EXPECT_TRUE(postern::provider::WriteQueueRecord(*store_, underWay, record).ok());
  close(submitting);
  flusher.join();
  EXPECT_EQ(flushed.sent, 2u);
  EXPECT_EQ(flushed.otherProfiles, 2u);
  EXPECT_EQ(flushed.queued, 0u);
  EXPECT_NE(recorded(1).find("Subject: older\n"), std::string::npos);
  EXPECT_NE(recorded(2).find("Subject: A's\n"), std::string::npos);
  EXPECT_EQ(recorded(3), "");
  std::vector<std::string> left;
  for (const std::string& path : store_->messages(StoreFolder::Outbox)) left.push_back(subjectOf(path));
  EXPECT_EQ(left, (std::vector<std::string>{"B's", "B's under way"}));

  script("flush", "touch \"$0.ran\"");
  const std::string ran = folder_.file("flush.ran");
  ASSERT_TRUE(submit("A's new", {command("record"), true, {}, command("flush"), "A"}, report).ok());
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(ran)) << "only B's mail is due";
  ASSERT_TRUE(submit("B's new", {command("record"), true, {}, command("flush"), "B"}, report).ok());
  for (int i = 0; i < 500 && !fs::exists(ran); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(ran));
}

// Two flushes and submits at once, in threads and processes alike, each mail
// handed over exactly once (the transport logs each hand-over).
TEST_F(StoreOutbox, FlushesAndSubmitsAtOnceHandEachMailOverOnce) {
  script("log", "s=$(grep -m1 '^Subject: ' | cut -c10-); cat > /dev/null; sleep 0.01; echo \"$s\" >> \"$0.log\"");
  SubmitReport report;
  constexpr int kQueued = 30;
  for (int i = 0; i < kQueued; ++i) ASSERT_TRUE(submit("queued " + std::to_string(i), {{}, true, {}}, report).ok());
  const SubmitOptions options{command("log"), true, {}};
  ::testing::internal::CaptureStderr();
  const pid_t other = fork();
  if (other == 0) {
    std::unique_ptr<MessageStore> store;
    openStore(store);
    FlushOutbox(*store, options, {false, true});
    _exit(0);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { FlushOutbox(*store_, options, {false, true}); });
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      SubmitReport own;
      SubmitMessage(*store_, message("new " + std::to_string(i)), options, own);
    });
  }
  for (std::thread& thread : threads) thread.join();
  waitpid(other, nullptr, 0);
  ::testing::internal::GetCapturedStderr();
  std::map<std::string, int> handedOver;
  std::istringstream log(ReadFile(folder_.file("log.log")));
  for (std::string line; std::getline(log, line);) ++handedOver[line];
  EXPECT_EQ(handedOver.size(), size_t{kQueued + 3});
  for (const auto& [subject, times] : handedOver) EXPECT_EQ(times, 1) << subject;
  EXPECT_TRUE(store_->messages(StoreFolder::Outbox).empty());
  EXPECT_EQ(store_->messages(StoreFolder::Sent).size(), size_t{kQueued + 3});
}

// A mail that could not be filed away once sent would be sent at every
// flush: it is not handed over while its folder cannot be written.
TEST_F(StoreOutbox, AMailThatCouldNotLeaveTheOutboxIsNotHandedOver) {
  SubmitReport report;
  ASSERT_TRUE(submit("stuck", {{}, true, {}}, report).ok());
  const std::string outbox = folder_.file("Mail/.Outbox/new");
  const int code = InChild([&] {
    if (geteuid() == 0) {
      // Root writes through modes: a read-only mount in a namespace of its own stops it.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(outbox.c_str(), outbox.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, outbox.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        return 77;
      }
    } else {
      chmod(outbox.c_str(), 0500);
    }
    for (int round = 0; round < 3; ++round) FlushOutbox(*store_, {command("record"), true, {}}, {false, false});
    chmod(outbox.c_str(), 0700);
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(recorded(1), "") << "handed over though it could not be filed away";
  ASSERT_EQ(store_->messages(StoreFolder::Outbox).size(), 1u);
  EXPECT_EQ(flush(command("record"), {false, false}).sent, 1u);
  EXPECT_NE(recorded(1).find("Subject: stuck"), std::string::npos);
  EXPECT_EQ(recorded(2), "");
}

// A transport never outlives the process that started it: the broker killed
// mid-send takes its transport along.
TEST_F(StoreOutbox, ATransportEndsWithTheProcessThatStartedIt) {
  script("linger", "echo $$ > \"$0.pid\"; cat > /dev/null; sleep 30");
  const std::string input = folder_.file("input");
  WriteFile(input, "message");
  const pid_t broker = fork();
  if (broker == 0) {
    RunTransport(command("linger"), input, 60s);
    _exit(0);
  }
  const std::string pidFile = folder_.file("linger.pid");
  for (int i = 0; i < 500 && ReadFile(pidFile).empty(); ++i) std::this_thread::sleep_for(10ms);
  const std::string transportPid = ReadFile(pidFile);
  ASSERT_FALSE(transportPid.empty());
  kill(broker, SIGKILL);
  waitpid(broker, nullptr, 0);
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i, std::this_thread::sleep_for(10ms)) {
    std::string state = ReadFile("/proc/" + std::to_string(std::stoi(transportPid)) + "/stat");
    ended = state.empty() || state.find(") Z ") != std::string::npos;
  }
  EXPECT_TRUE(ended);
}

// Ctrl-C reaches the terminal's foreground group, the broker and the
// transport's supervisor, not the transport, which has a group of its own:
// the supervisor ends that whole group, a child the transport left included,
// rather than die at once and leave it holding the mail.
TEST_F(StoreOutbox, AnInterruptedBrokerTakesItsTransportsChildrenAlong) {
  script("parent", "cat > /dev/null; sleep 1000 & echo $! > \"$0.child\"; wait");
  const std::string input = folder_.file("input");
  WriteFile(input, "message");
  const pid_t broker = fork();
  if (broker == 0) {
    setpgid(0, 0);
    RunTransport(command("parent"), input, 60s);
    _exit(0);
  }
  setpgid(broker, broker);
  const std::string childFile = folder_.file("parent.child");
  for (int i = 0; i < 500 && ReadFile(childFile).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(ReadFile(childFile).empty());
  const pid_t child = std::stoi(ReadFile(childFile));
  kill(-broker, SIGINT);
  waitpid(broker, nullptr, 0);
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i, std::this_thread::sleep_for(10ms)) {
    std::string state = ReadFile("/proc/" + std::to_string(child) + "/stat");
    ended = state.empty() || state.find(") Z ") != std::string::npos;
  }
  EXPECT_TRUE(ended);
  if (!ended) kill(child, SIGKILL);
}

// The transport's supervisor files a mail once it is taken: with the broker
// stopped right then (by the transport, before its exit 0) the mail leaves
// the Outbox all the same, and stays filed when that broker is then killed.
// A broker killed while its transport runs takes the transport along: the
// mail stays queued, its hand-over cut off, to be sent again.
TEST_F(StoreOutbox, ATakenMailIsFiledAwayThoughItsBrokerStopsOrDiesThenAndStaysQueuedWhenItDiesBefore) {
  const std::string brokerPid = folder_.file("broker.pid");
  script("take-and-stop", "cat > \"$0.sent\"; kill -STOP $(cat '" + brokerPid + "'); exit 0");
  script("linger", "cat > /dev/null; echo $$ > \"$0.pid\"; sleep 30");
  struct Case {
    const char* subject;
    const char* transport;
    bool keepInSent;
    bool taken;  // else killed while the transport runs
  } cases[] = {
      {"stopped once taken", "take-and-stop", true, true},
      {"stopped once taken, no sent folder", "take-and-stop", false, true},
      {"killed while sending", "linger", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    SubmitReport report;
    ASSERT_TRUE(submit(c.subject, {{}, c.keepInSent, {}}, report).ok());
    const std::string queued = report.path;
    const pid_t broker = fork();
    if (broker == 0) {
      WriteFile(brokerPid, std::to_string(getpid()));
      FlushOutbox(*store_, {command(c.transport), true, {}}, {false, false});
      _exit(0);
    }
    const std::string waitedFor = c.taken ? queued : folder_.file("linger.pid");
    for (int i = 0; i < 500 && fs::exists(waitedFor) == c.taken; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_NE(fs::exists(waitedFor), c.taken);
    if (c.taken) {
      // Stopped before the transport's exit, the broker runs no more code.
      const auto stopped = [&] {
        return ReadFile("/proc/" + std::to_string(broker) + "/stat").find(") T ") != std::string::npos;
      };
      for (int i = 0; i < 500 && !stopped(); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(stopped());
    }
    kill(broker, SIGKILL);
    waitpid(broker, nullptr, 0);
    // Let go once the supervisor and every process of the transport ended.
    for (int i = 0; i < 500 && postern::provider::MessageClaim::IsHeld(queued); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(postern::provider::MessageClaim::IsHeld(queued));

    std::vector<std::string> sent;
    for (const std::string& path : store_->messages(StoreFolder::Sent)) sent.push_back(subjectOf(path));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), c.subject), c.taken && c.keepInSent ? 1 : 0);
    const auto listed = postern::provider::ListQueue(*store_);
    if (c.taken) {
      EXPECT_TRUE(listed.empty());
      EXPECT_FALSE(fs::exists(postern::provider::QueueRecordPath(*store_, queued)));
    } else {
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0].path, queued);
      EXPECT_EQ(listed[0].state, QueueEntry::State::Interrupted);
    }
  }
}

TEST_F(StoreOutbox, AHungTransportIsEndedWithItsChildrenAndTheMessageStaysQueued) {
  SubmitReport report;
  ASSERT_TRUE(submit("old", {{}, true, {}}, report).ok());
  ASSERT_TRUE(submit("older", {{}, true, {}}, report).ok());
  const auto started = std::chrono::steady_clock::now();
  // One time-out (and the grace before SIGKILL) ends the round: "older" is not tried.
  ::testing::internal::CaptureStderr();
  const FlushReport flushed = FlushOutbox(*store_, {command("hang"), true, 300ms}, {false, false});
  errors_ += ::testing::internal::GetCapturedStderr();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(flushed.queued, 2u);
  EXPECT_EQ(ReadQueueRecord(*store_, store_->messages(StoreFolder::Outbox)[1]).attempts, 0u);
  EXPECT_EQ(store_->messages(StoreFolder::Outbox).size(), 2u);
  EXPECT_NE(errors_.find("did not end within 300 ms and was ended"), std::string::npos) << errors_;
  const pid_t child = std::stoi(ReadFile(folder_.file("hang.child")));
  // The orphan may take a moment to be reaped by whoever adopted it.
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i, std::this_thread::sleep_for(10ms)) {
    std::string state = ReadFile("/proc/" + std::to_string(child) + "/stat");
    ended = state.empty() || state.find(") Z ") != std::string::npos;
  }
  EXPECT_TRUE(ended);
}

TEST_F(StoreOutbox, TransportResultsNameWhatHappened) {
  const std::string input = folder_.file("input");
  WriteFile(input, "message");
  // A search of folders this user may not read would say EACCES, not ENOENT.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // Changed for the whole process and put back after the loop. The checks in between are EXPECTs,
  // which do not return early, so the restoring line is reached.
  setenv("PATH", "/usr/bin:/bin", 1);
  struct Case {
    std::vector<std::string> argv;
    TransportResult::Kind kind;
    int status;
    const char* detail;
  };
  const Case cases[] = {
      {command("record"), TransportResult::Kind::Delivered, 0, ""},
      {command("fail"), TransportResult::Kind::Failed, 75, "failed with exit status 75"},
      {{folder_.file("missing")}, TransportResult::Kind::NotStarted, -1, "No such file or directory"},
      {{"postern-no-such-program"}, TransportResult::Kind::NotStarted, -1, "No such file or directory"},
      {{}, TransportResult::Kind::NotStarted, -1, "there is no transport command"},
  };
  for (const Case& run : cases) {
    SCOPED_TRACE(run.detail);
    ::testing::internal::CaptureStderr();
    TransportResult result = RunTransport(run.argv, input, 5s);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.kind, run.kind);
    EXPECT_EQ(result.status, run.status);
    // An empty expected detail is found in any text, so for the delivered run only kind and status
    // are really checked.
    EXPECT_NE(result.detail.find(run.detail), std::string::npos) << result.detail;
  }
  setenv("PATH", path.c_str(), 1);
  // "record" ran once in the loop, so its input is sent-1.
  EXPECT_EQ(recorded(1), "message");
  // Here the program exists and the input file does not; that too counts as not started.
  EXPECT_EQ(RunTransport(command("record"), folder_.file("none"), 5s).kind, TransportResult::Kind::NotStarted);
}

TEST_F(StoreOutbox, TheTimeLimitGrowsWithTheMessage) {
  EXPECT_EQ(postern::provider::TransportTimeLimit(0), 120s);
  // 700 << 20 bytes is 700 MiB, and 2800 s over the base of 120 s makes 4 s for each MiB.
  EXPECT_EQ(postern::provider::TransportTimeLimit(uint64_t{700} << 20), 120s + 2800s);
}

}  // namespace
