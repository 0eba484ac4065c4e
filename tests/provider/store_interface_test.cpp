// The Outbox, the queue's listing and the compose form on a store of another
// kind than the Maildir (FlatTestStore): they reach messages through
// MessageStore alone, their records and hand-overs included.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provider/compose/ComposeForm.h"
#include "provider/send/Outbox.h"
#include "provider/send/QueueListing.h"
#include "tests/provider/FlatTestStore.h"
#include "tests/provider/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace postern::provider;
using postern::testing::FlatTestStore;
using postern::testing::ReadFile;
using postern::testing::TempFolder;
using postern::testing::WriteFile;

// Fixture whose transports are small shell scripts in the temporary folder, so each test picks an
// outcome by the name of the script it hands over.
class StoreInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps what it is given on standard input.
    script("take", "cat > \"$0.mail\"");
    // Standard input is read to its end first, so the sender never writes into a closed pipe. Exit
    // status 75 is EX_TEMPFAIL of sysexits.h: the mail stays queued for another try.
    script("later", "cat > /dev/null; echo 'no route to host' >&2; exit 75");
    // Exit status 69 is EX_UNAVAILABLE, a lasting refusal: a flush with this transport moves the
    // mail to Failed.
    script("refuse", "cat > /dev/null; echo 'smtp: 552 message too big' >&2; exit 69");
  }
  // Mode 0700 lets the script be run by its path. Since $0 is that path, "take" leaves its copy
  // beside itself as take.mail.
  void script(const std::string& name, const std::string& body) {
    WriteFile(folder_.file(name), "#!/bin/sh\n" + body + "\n", 0700);
  }
  // Being queued is no error: the call must return ok and the outcome is in the report. EXPECT is
  // used because gtest's ASSERT macros need a function that returns void.
  SubmitReport submit(const std::string& transport, bool keepInSent = true) {
    ComposedMessage message;
    message.recipients = {{"Ben", "ben@example.org", RecipientKind::To}};
    message.subject = "on another store";
    message.body = "text";
    SubmitReport report;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(SubmitMessage(store_, message, {{folder_.file(transport)}, keepInSent, {}}, report).ok());
    ::testing::internal::GetCapturedStderr();
    return report;
  }
  FlushReport flush(const std::string& transport) {
    ::testing::internal::CaptureStderr();
    FlushReport report = FlushOutbox(store_, {{folder_.file(transport)}, true, {}}, {false, true});
    ::testing::internal::GetCapturedStderr();
    return report;
  }
  // A state folder that cannot be opened gives an empty list through the error code, not an
  // exception. The order is the directory's own, so callers compare lists of one name at most.
  std::vector<std::string> records(StoreFolder folder) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(store_.folderPath(folder) + "/state", ignored)) {
      found.push_back(entry.path().filename());
    }
    return found;
  }

  // Declared before store_, whose path comes from it, and so destroyed after it.
  TempFolder folder_{"store-interface"};
  FlatTestStore store_{folder_.file("store")};
};

// The transport's supervisor files the taken mail by the store's movedPath,
// its flags the store's own.
TEST_F(StoreInterface, ASentMailIsFiledWhereTheStoreSaysOrRemoved) {
  const SubmitReport sent = submit("take");
  ASSERT_EQ(sent.outcome, SubmitOutcome::Sent) << sent.reason;
  EXPECT_TRUE(store_.messages(StoreFolder::Outbox).empty());
  // The path in the report must be the very one the store lists, not merely a file with the same
  // content.
  ASSERT_EQ(store_.messages(StoreFolder::Sent), std::vector<std::string>{sent.path});
  EXPECT_EQ(store_.flagsOf(sent.path), unsigned{kFlagSeen});
  EXPECT_EQ(ReadFile(sent.path), ReadFile(folder_.file("take.mail")));

  // With keepInSent false the mail is still taken, but no path is reported and Sent holds just the
  // one from the first submission.
  const SubmitReport removed = submit("take", false);
  EXPECT_EQ(removed.outcome, SubmitOutcome::Sent);
  EXPECT_EQ(removed.path, "");
  EXPECT_EQ(store_.messages(StoreFolder::Sent).size(), 1u);
}

TEST_F(StoreInterface, QueuedAndRefusedMailKeepTheirRecordsInTheirFoldersAndAreListedRequeuedAndDropped) {
  const SubmitReport queued = submit("later");
  ASSERT_EQ(queued.outcome, SubmitOutcome::Queued);
  // The store's unique name is the id throughout: it names the record, appears in the listing, and
  // is what requeueing and dropping take.
  const std::string id = store_.uniqueName(queued.path);
  EXPECT_EQ(records(StoreFolder::Outbox), std::vector<std::string>{id + ".json"});
  EXPECT_EQ(ReadQueueRecord(store_, queued.path).attempts, 1u);

  // The same mail now meets a lasting refusal. Message and record must go to Failed together, with
  // the id unchanged.
  EXPECT_EQ(flush("refuse").failed, 1u);
  const std::vector<std::string> failed = store_.messages(StoreFolder::Failed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(records(StoreFolder::Outbox).empty());
  EXPECT_EQ(records(StoreFolder::Failed), std::vector<std::string>{id + ".json"});
  EXPECT_TRUE(ReadQueueRecord(store_, failed[0]).refused);

  std::vector<QueueEntry> listed = ListQueue(store_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, id);
  EXPECT_EQ(listed[0].state, QueueEntry::State::Failed);
  EXPECT_EQ(listed[0].subject, "on another store");

  ASSERT_TRUE(RequeueFailed(store_, id).ok());
  // Fatal on purpose: the next line indexes the listing, which must not be empty.
  ASSERT_EQ(store_.messages(StoreFolder::Outbox).size(), 1u);
  EXPECT_EQ(ListQueue(store_)[0].state, QueueEntry::State::Waiting);
  ASSERT_TRUE(DropQueued(store_, id).ok());
  EXPECT_TRUE(ListQueue(store_).empty());
  EXPECT_TRUE(records(StoreFolder::Outbox).empty());
}

TEST_F(StoreInterface, ADraftIsSavedInTheStoresDraftsWithItsFlag) {
  // Neither sender, recipient nor body is set: a draft may be saved incomplete.
  ComposedMessage message;
  message.subject = "draft";
  std::string draft;
  ASSERT_TRUE(SaveDraft(store_, message, {}, draft).ok());
  EXPECT_EQ(store_.messages(StoreFolder::Drafts), std::vector<std::string>{draft});
  EXPECT_EQ(store_.flagsOf(draft), unsigned{kFlagDraft});
}

}  // namespace
