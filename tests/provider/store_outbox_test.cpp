/*
 * Runs message submission, the outbox queue and the transport runner end to end, with small shell
 * scripts in the place of a mail program. Before each test the fixture opens a maildir store in a
 * temporary folder and writes the scripts beside it. A test then submits messages and compares the
 * store's Outbox and Sent folders with the files a script left behind. What a submit prints on
 * standard error is gathered in one string, so diagnostics can be looked for after several
 * submits.
 */
#include "provider/store/Outbox.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "provider/store/MaildirStore.h"
#include "provider/store/Transport.h"
#include "tests/provider/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using postern::provider::ComposedMessage;
using postern::provider::MaildirStore;
using postern::provider::RecipientKind;
using postern::provider::RunTransport;
using postern::provider::StoreFolder;
using postern::provider::StoreStatus;
using postern::provider::SubmitMessage;
using postern::provider::SubmitOptions;
using postern::provider::SubmitOutcome;
using postern::provider::TransportResult;
using postern::testing::ReadFile;
using postern::testing::ReadMessage;
using postern::testing::TempFolder;
using postern::testing::WriteFile;
using namespace std::chrono_literals;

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
    // A fatal failure here keeps GoogleTest from running the test body, so tests use store_
    // without checking it for null.
    ASSERT_TRUE(MaildirStore::Open(folder_.file("Mail"), store_).ok());
    // Records each message it is given (standard input) as sent-N, N from 1,
    // and its arguments one a line as args-N.
    script("record",
           "n=$(ls \"$0.d\" | grep -c '^sent-'); n=$((n + 1)); cat > \"$0.d/sent-$n\"; "
           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.d/args-$n\"");
    // The script writes into this folder, "$0.d", and does not make it, so it must exist before
    // the first run. An empty folder counts 0 and gives sent-1; with sent-1 and sent-2 there, the
    // next is sent-3.
    mkdir(folder_.file("record.d").c_str(), 0700);
    script("fail", "cat > /dev/null; echo 'no route to host' >&2; exit 75");
    // Ignores SIGTERM and leaves a child of its own behind, which must end too.
    script("hang", "trap '' TERM; sleep 1000 & echo $! > \"$0.child\"; wait");
  }
  // Mode 0700 makes the file executable, and the "#!/bin/sh" line lets it be started directly by
  // its path.
  void script(const std::string& name, const std::string& body) {
    WriteFile(folder_.file(name), "#!/bin/sh\n" + body + "\n", 0700);
  }
  std::vector<std::string> command(const std::string& name) { return {folder_.file(name)}; }
  std::string recorded(int n) { return ReadFile(folder_.file("record.d/sent-" + std::to_string(n))); }
  // Gives a marker text for a message that does not read as an object, so a comparison fails with
  // that text.
  std::string subjectOf(const std::string& path) {
    TempFolder out("store-outbox-read");
    nlohmann::json read = ReadMessage(path, out.path());
    return read.is_object() ? read["subject"].get<std::string>() : "(unreadable)";
  }
  // GoogleTest allows one capture of standard error at a time, so a test must not call this while
  // its own capture is open.
  StoreStatus submit(const std::string& subject, const SubmitOptions& options, SubmitOutcome& outcome) {
    ::testing::internal::CaptureStderr();
    StoreStatus status = SubmitMessage(*store_, message(subject), options, outcome);
    errors_ += ::testing::internal::GetCapturedStderr();
    return status;
  }

  // Declared before store_, so it is destroyed after it: the store goes while its files are still
  // there.
  TempFolder folder_{"store-outbox"};
  std::unique_ptr<MaildirStore> store_;
  // Grows with each submit and is not cleared within a test.
  std::string errors_;
};

TEST_F(StoreOutbox, ASentMessageIsTheTransportsInputThenMovesToSentAsSeen) {
  // Each test starts the outcome at the value it does not expect, so a call that leaves it unset
  // fails the check.
  SubmitOutcome outcome = SubmitOutcome::Queued;
  // Arguments reach the program as they are: no shell reads them.
  SubmitOptions options{{folder_.file("record"), "-t", "a b; touch pwned", "$(id)"}, true, {}};
  ASSERT_TRUE(submit("hello", options, outcome).ok());
  EXPECT_EQ(outcome, SubmitOutcome::Sent);
  EXPECT_TRUE(store_->messages(StoreFolder::Outbox).empty());
  const auto sent = store_->messages(StoreFolder::Sent);
  ASSERT_EQ(sent.size(), 1u);
  // The Maildir suffix for flags: "2," opens the list and "S" means seen.
  EXPECT_EQ(sent[0].substr(sent[0].size() - 4), ":2,S");
  EXPECT_EQ(ReadFile(sent[0]), recorded(1));
  // The Bcc header is there for a transport run with -t.
  EXPECT_NE(recorded(1).find("\nBcc: hidden@example.org\n"), std::string::npos);
  EXPECT_EQ(ReadFile(folder_.file("record.d/args-1")), "-t\na b; touch pwned\n$(id)\n");
  EXPECT_EQ(access(folder_.file("pwned").c_str(), F_OK), -1);
  EXPECT_EQ(errors_, "");
}

TEST_F(StoreOutbox, WithoutASentFolderASentMessageIsRemoved) {
  SubmitOutcome outcome = SubmitOutcome::Queued;
  ASSERT_TRUE(submit("gone", {command("record"), false, {}}, outcome).ok());
  EXPECT_EQ(outcome, SubmitOutcome::Sent);
  EXPECT_TRUE(store_->messages(StoreFolder::Outbox).empty());
  // Sent is empty by choice and not through loss: the transport's record below still holds the
  // message.
  EXPECT_TRUE(store_->messages(StoreFolder::Sent).empty());
  EXPECT_NE(recorded(1).find("Subject: gone"), std::string::npos);
}

TEST_F(StoreOutbox, RefusedOrUnsentMessagesStayQueuedAndTheNextSubmitSendsThemFirst) {
  SubmitOutcome outcome = SubmitOutcome::Sent;
  // The status is ok although the transport fails; the outcome is what tells that the message was
  // not sent.
  ASSERT_TRUE(submit("first", {command("fail"), true, {}}, outcome).ok());
  EXPECT_EQ(outcome, SubmitOutcome::Queued);
  EXPECT_NE(errors_.find("failed with exit status 75; the message stays in the Outbox"), std::string::npos) << errors_;
  EXPECT_NE(errors_.find("no route to host"), std::string::npos);
  // The pauses give the queued messages distinct times, as their later order is checked.
  std::this_thread::sleep_for(20ms);
  // No transport at all: queued too; this one goes to no sent folder.
  ASSERT_TRUE(submit("second", {{}, false, {}}, outcome).ok());
  EXPECT_EQ(outcome, SubmitOutcome::Queued);
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(submit("third", {command("fail"), true, {}}, outcome).ok());
  ASSERT_EQ(store_->messages(StoreFolder::Outbox).size(), 3u);
  EXPECT_TRUE(store_->messages(StoreFolder::Sent).empty());

  ASSERT_TRUE(submit("fourth", {command("record"), true, {}}, outcome).ok());
  EXPECT_EQ(outcome, SubmitOutcome::Sent);
  EXPECT_TRUE(store_->messages(StoreFolder::Outbox).empty());
  // The script numbers its runs, so sent-n holding subjects[n - 1] proves the order: the older
  // messages first, "fourth" last.
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const char* subjects[] = {"first", "second", "third", "fourth"};
    EXPECT_NE(recorded(n).find(std::string("Subject: ") + subjects[n - 1] + "\n"), std::string::npos);
  }
  // "second" was submitted without a sent folder.
  const auto sent = store_->messages(StoreFolder::Sent);
  // Three and not four, though this submit asked for a sent folder: the choice made when "second"
  // was queued still holds when a later submit sends it.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(subjectOf(sent[0]), "first");
  EXPECT_EQ(subjectOf(sent[1]), "third");
  EXPECT_EQ(subjectOf(sent[2]), "fourth");
}

TEST_F(StoreOutbox, RetryingSendsTheQueueAndCountsWhatIsLeft) {
  SubmitOutcome outcome = SubmitOutcome::Sent;
  ASSERT_TRUE(submit("a", {command("fail"), true, {}}, outcome).ok());
  ASSERT_TRUE(submit("b", {command("fail"), true, {}}, outcome).ok());
  ::testing::internal::CaptureStderr();
  // Calls the store's retry directly, so it needs its own capture. The result is the number still
  // queued: 2 after the failing transport, 0 after the recording one.
  EXPECT_EQ(postern::provider::RetryOutbox(*store_, {command("fail"), true, {}}), 2u);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(postern::provider::RetryOutbox(*store_, {command("record"), true, {}}), 0u);
  EXPECT_EQ(store_->messages(StoreFolder::Sent).size(), 2u);
}

TEST_F(StoreOutbox, AHungTransportIsEndedWithItsChildrenAndTheMessageStaysQueued) {
  SubmitOutcome outcome = SubmitOutcome::Sent;
  // Puts an older message in the queue, so the next submit meets the hanging transport with "old"
  // before it gets to "new".
  ASSERT_TRUE(submit("old", {command("fail"), true, {}}, outcome).ok());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(submit("new", {command("hang"), true, 300ms}, outcome).ok());
  // One time-out (and the grace before SIGKILL) ends the round: "new" is not tried.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(outcome, SubmitOutcome::Queued);
  EXPECT_EQ(store_->messages(StoreFolder::Outbox).size(), 2u);
  EXPECT_NE(errors_.find("did not end within 300 ms and was ended"), std::string::npos) << errors_;
  // The script writes its child's process id before it waits. Without that file std::stoi throws
  // and the test fails.
  const pid_t child = std::stoi(ReadFile(folder_.file("hang.child")));
  // The orphan may take a moment to be reaped by whoever adopted it.
  bool ended = false;
  // Up to 200 looks 10 ms apart, about 2 seconds in all.
  for (int i = 0; i < 200 && !ended; ++i, std::this_thread::sleep_for(10ms)) {
    std::string state = ReadFile("/proc/" + std::to_string(child) + "/stat");
    // Either there is no /proc entry left, or the state after the command name is Z, as in "123
    // (sleep) Z 1": a zombie has ended and only waits to be reaped.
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
