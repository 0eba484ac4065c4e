// Faults around a SendMail through postern-broker with the real provider: the
// client, the policy broker or the broker itself killed mid-request, an
// attachment cut short while it is read, a store that is full or read-only, a
// transport that hangs. After each, every Maildir folder holds whole messages
// only, and every submitted message is either sent or still queued.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/FaultSetup.h"

namespace {

using namespace postern::testing;
using namespace std::chrono_literals;

constexpr char kNotEnoughDisk[] = "SendMailResponse?error=-2147221235&result=1";

// A sparse file of `size` zero bytes.
void MakeSparseFile(const std::string& path, uintmax_t size) {
  WriteFile(path, "");
  fs::resize_file(path, size);
}

class MailFaults : public ::testing::Test {
 protected:
  FaultUser user;
};

// A file `days` old.
void MakeOldFile(const std::string& path, int days) {
  WriteFile(path, "the user's own");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * days);
  fs::last_write_time(path, old);
}

// store = "~" once made the home folder a store and swept its tmp/ of every
// file older than 36 hours. A folder of the user's own is refused, naming the
// profile's line; in a Maildir another program shares, only the stale files
// of Postern's own writer go.
TEST_F(MailFaults, AStoreInAFolderOfTheUsersOwnIsRefusedAndNoFileOfTheUsersIsRemoved) {
  fs::create_directory(user.path("tmp"));
  const std::string thesis = user.path("tmp/thesis-draft.odt");
  MakeOldFile(thesis, 3);
  user.writeProfiles("[profile.Work]\nstore = \"~\"\nsend = [\"" + user.transport + "\", \"-t\"]\n");
  {
    FaultBroker broker(user);
    ASSERT_EQ(broker.connect(), 0) << broker.broker.standardError();
    EXPECT_NE(broker.ask(0, 1, SendMailPayload("to the home folder")), kSent);
    EXPECT_EQ(broker.end(), 0);
    const std::string home = fs::path(user.path("")).parent_path().string();
    EXPECT_NE(broker.broker.standardError().find(user.profilesPath() + ":2: the store of [profile.Work] \"" + home +
                                                 "\" is not a Maildir"),
              std::string::npos)
        << broker.broker.standardError();
  }
  EXPECT_TRUE(fs::exists(thesis));
  for (const char* made : {"cur", "new", ".Outbox", ".Sent"}) EXPECT_FALSE(fs::exists(user.path(made))) << made;
  EXPECT_EQ(user.transported(), 0u);

  // ~/Mail, a Maildir of another mail program, with what it and a crashed
  // Postern left in tmp/.
  for (const char* part : {"", "/cur", "/new", "/tmp"}) fs::create_directory(user.store() + part);
  const std::string theirs = user.store() + "/tmp/1700000000.12345_1.host";
  const std::string ours = user.store() + "/tmp/1700000000.M12345P678Q9.host.data";
  MakeOldFile(theirs, 3);
  MakeOldFile(ours, 3);
  user.writeProfile();
  FaultBroker broker(user);
  ASSERT_EQ(broker.connect(), 0) << broker.broker.standardError();
  EXPECT_EQ(broker.ask(0, 1, SendMailPayload("to ~/Mail")), kSent);
  EXPECT_EQ(broker.end(), 0);
  EXPECT_TRUE(fs::exists(theirs));
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_EQ(user.transported(), 1u);
}

TEST_F(MailFaults, AClientKilledDuringItsRequestLeavesTheMailSentAndTheBrokerEndsWithZero) {
  user.writeProfile();
  user.flag("transport-hold", true);
  FaultBroker broker(user);
  ASSERT_EQ(broker.connect(), 0) << broker.broker.standardError();
  ASSERT_TRUE(broker.send(0, 1, SendMailPayload("orphaned")));
  ASSERT_TRUE(WaitForFile(user.path("transport.pid")));
  // The message is in the Outbox and the transport has it: the client goes.
  broker.agent.kill();
  user.flag("transport-hold", false);
  EXPECT_EQ(broker.broker.waitForExit(kProviderWait), 0) << broker.broker.standardError();

  StoreCheck check = ExpectOnlyWholeMessages(user.store());
  EXPECT_EQ(check.subjects(".Sent"), std::vector<std::string>{"orphaned"});
  EXPECT_TRUE(check.subjects(".Outbox").empty());
  EXPECT_EQ(user.transported(), 1u);
}

TEST_F(MailFaults, APolicyBrokerKilledWhileACheckIsPendingRefusesThePathAndTheBrokerGoesOn) {
  user.writeProfile();
  const std::string attachment = user.shared("report.txt");
  WriteFile(attachment, "report");
  FaultBroker broker(user);
  ASSERT_EQ(broker.connect(), 0) << broker.broker.standardError();
  // Stopped, the policy broker takes the check's connection and never answers.
  ASSERT_EQ(kill(broker.policy.pid(), SIGSTOP), 0);
  ASSERT_TRUE(broker.send(0, 1, SendMailPayload("unchecked", attachment)));
  std::this_thread::sleep_for(300ms);
  broker.policy.kill();
  EXPECT_EQ(broker.read(0, 1), kSent);
  // The broker goes on serving, without a policy broker: every path is refused.
  EXPECT_EQ(broker.ask(0, 2, SendMailPayload("after", attachment)), kSent);
  EXPECT_TRUE(broker.broker.running());
  EXPECT_EQ(broker.end(), 0);

  StoreCheck check = ExpectOnlyWholeMessages(user.store());
  ASSERT_EQ(check.subjects(".Sent"), (std::vector<std::string>{"after", "unchecked"}));
  for (const Json& message : check.folders[".Sent"]) {
    EXPECT_EQ(message["attachments"], Json::array()) << "a refused path is never read";
  }
}

// The attachment's file shrinks or goes while the broker copies it; the copy
// is caught in the act through the broker's open descriptor.
TEST_F(MailFaults, AnAttachmentCutShortWhileItIsReadIsNeverSentInPart) {
  user.writeProfile();
  constexpr uintmax_t kSize = uintmax_t{32} << 20;
  // A removed file is still read whole through its open descriptor; a
  // truncated one fails the request, and nothing of that mail is kept.
  struct Case {
    const char* name;
    bool removed;  // else truncated to a few bytes
    const char* answer;
  } cases[] = {{"truncated", false, "SendMailResponse?error=-2147205115&result=1"}, {"removed", true, kSent}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string attachment = user.shared(std::string(c.name) + ".bin");
    std::string caught;  // the subject of the attempt whose copy was caught before its middle
    for (int attempt = 0; attempt < 5 && caught.empty(); ++attempt) {
      const std::string subject = c.name + std::to_string(attempt);
      MakeSparseFile(attachment, kSize);
      FaultBroker broker(user);
      ASSERT_EQ(broker.connect(), 0) << broker.broker.standardError();
      ASSERT_TRUE(broker.send(0, 1, SendMailPayload(subject, attachment)));
      const auto deadline = std::chrono::steady_clock::now() + kProviderWait;
      std::optional<uint64_t> offset;
      while (!(offset = OpenFileOffset(broker.broker.pid(), attachment)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      ASSERT_TRUE(offset) << "the broker never opened the attachment";
      if (c.removed) {
        fs::remove(attachment);
      } else {
        fs::resize_file(attachment, 10);
      }
      if (*offset < kSize / 2) caught = subject;
      const std::string answer = broker.read(0, 1);
      if (!caught.empty()) {
        EXPECT_EQ(answer, c.answer);
      }
      EXPECT_EQ(broker.end(), 0);
      fs::remove(attachment);
    }
    ASSERT_FALSE(caught.empty()) << "the copy was never caught before its middle";
    StoreCheck check = ExpectOnlyWholeMessages(user.store());
    std::vector<Json> kept;
    for (const auto& [folder, messages] : check.folders.items()) {
      for (const Json& message : messages) {
        if (message["subject"] == caught) kept.push_back(message);
      }
    }
    if (c.removed) {
      ASSERT_EQ(check.subjects(".Sent"), std::vector<std::string>{caught});
      ASSERT_EQ(kept.size(), 1u);
      ASSERT_EQ(kept[0]["attachments"].size(), 1u);
      EXPECT_EQ(kept[0]["attachments"][0]["size"], kSize);
      EXPECT_EQ(kept[0]["attachments"][0]["zeros"], true);
    } else {
      EXPECT_TRUE(kept.empty()) << kept[0].dump();
    }
    EXPECT_TRUE(fs::is_empty(user.store() + "/tmp")) << "attachment data is removed";
    fs::remove_all(user.store());
  }
}

// A file that grows all the time, by ftruncate, from the moment the broker
// opened it; once, it held the request open for good and filled the store's
// tmp/ with its zeros. The mail holds the size the file had when opened.
TEST_F(MailFaults, AnAttachmentThatKeepsGrowingIsSentAtTheSizeItHadWhenOpened) {
  user.writeProfile();
  constexpr uintmax_t kStart = uintmax_t{1} << 20;
  constexpr uintmax_t kStep = uintmax_t{32} << 20;
  constexpr uintmax_t kEnd = uintmax_t{256} << 20;
  const std::string attachment = user.shared("growing.bin");
  MakeSparseFile(attachment, kStart);
  FaultBroker broker(user);
  ASSERT_EQ(broker.connect(), 0) << broker.broker.standardError();
  ASSERT_TRUE(broker.send(0, 1, SendMailPayload("growing", attachment)));
  const auto deadline = std::chrono::steady_clock::now() + kProviderWait;
  while (!OpenFileOffset(broker.broker.pid(), attachment) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  std::atomic<bool> answered{false};
  std::thread grower([&] {
    for (uintmax_t size = kStart + kStep; size <= kEnd && !answered; size += kStep) {
      fs::resize_file(attachment, size);
      std::this_thread::sleep_for(5ms);
    }
  });
  EXPECT_EQ(broker.read(0, 1), kSent);
  answered = true;
  grower.join();
  EXPECT_EQ(broker.end(), 0);
  StoreCheck check = ExpectOnlyWholeMessages(user.store());
  ASSERT_EQ(check.subjects(".Sent"), std::vector<std::string>{"growing"});
  const Json& sent = check.folders[".Sent"][0]["attachments"];
  ASSERT_EQ(sent.size(), 1u);
  // The broker takes the size right after its open, which the test sees only
  // then: at most one step may have come between.
  EXPECT_GE(sent[0]["size"].get<uintmax_t>(), kStart);
  EXPECT_LE(sent[0]["size"].get<uintmax_t>(), kStart + kStep);
  EXPECT_TRUE(fs::is_empty(user.store() + "/tmp"));
}

// Without a policy broker every readable file may be attached, but a file
// the kernel makes up as it is read is not read at all: /proc/self/pagemap
// once wrote 23 GB into the store. The mail goes without its data, at once.
TEST_F(MailFaults, AFileOfProcIsNeverRead) {
  user.writeProfile();
  ScopedPipeDir pipes;
  ClientAgent agent;
  BrokerProcess broker(" --ipc=faults-nopolicy --proc=" + std::to_string(agent.pid()), user.environment());
  ASSERT_TRUE(broker.waitForPipe("faults-nopolicy", kProviderWait)) << broker.standardError();
  ASSERT_EQ(agent.command("connect faults-nopolicy"), "ok 0");
  ASSERT_EQ(agent.command("send 0 1 " + SendMailPayload("pagemap", "/proc/self/pagemap"), kProviderWait), "ok");
  const std::string line = agent.command("read 0", kProviderWait);
  EXPECT_EQ(line.substr(line.find(' ', std::string("response 1 ").size()) + 1), kSent) << line;
  agent.kill();
  EXPECT_EQ(broker.waitForExit(kProviderWait), 0);
  StoreCheck check = ExpectOnlyWholeMessages(user.store());
  ASSERT_EQ(check.subjects(".Sent"), std::vector<std::string>{"pagemap"});
  const Json& sent = check.folders[".Sent"][0]["attachments"];
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["size"], 0);
  EXPECT_TRUE(fs::is_empty(user.store() + "/tmp"));
}

// A store that cannot take the message: the request fails, nothing of it is
// left in any folder, and what was queued before stays whole.
TEST_F(MailFaults, AFullOrReadOnlyStoreFailsTheRequestAndKeepsWhatWasQueued) {
  const std::string attachment = user.shared("large.bin");
  MakeSparseFile(attachment, uintmax_t{2} << 20);
  user.writeProfile("", false);
  std::optional<ScopedTmpfs> tmpfs;
  if (geteuid() == 0) tmpfs.emplace(user.store(), "1m");
  {
    FaultBroker broker(user);
    ASSERT_EQ(broker.connect(), 0) << broker.broker.standardError();
    EXPECT_EQ(broker.ask(0, 1, SendMailPayload("queued before")), kSent);
    EXPECT_EQ(broker.end(), 0);
  }
  const bool onTmpfs = tmpfs && tmpfs->mounted();

  struct Case {
    const char* name;
    std::function<bool()> apply;  // false: cannot be set up here
    std::function<void()> undo;
    bool undoOnceStarted;  // a limit the broker inherits; else undone after the request
    const char* answer;
  };
  rlimit unlimited{};
  getrlimit(RLIMIT_FSIZE, &unlimited);
  std::vector<Case> cases{
      {"files limited to 512 KiB (RLIMIT_FSIZE)",
       [&] {
         rlimit limited = unlimited;
         limited.rlim_cur = 512 << 10;
         // Ignored, SIGXFSZ stays ignored in the broker: its writes fail with EFBIG.
         signal(SIGXFSZ, SIG_IGN);
         return setrlimit(RLIMIT_FSIZE, &limited) == 0;
       },
       [&] {
         setrlimit(RLIMIT_FSIZE, &unlimited);
         signal(SIGXFSZ, SIG_DFL);
       },
       true, kNotEnoughDisk},
      {"a full disk (a 1 MiB tmpfs)", [&] { return onTmpfs; }, [] {}, true, kNotEnoughDisk},
  };
  if (geteuid() != 0) {
    cases.push_back({"read-only folders (mode 0500)",
                     [&] {
                       for (const auto& entry : fs::recursive_directory_iterator(user.store()))
                         if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0500));
                       fs::permissions(user.store(), fs::perms(0500));
                       return true;
                     },
                     [&] {
                       fs::permissions(user.store(), fs::perms(0700));
                       for (const auto& entry : fs::recursive_directory_iterator(user.store()))
                         if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0700));
                     },
                     false, "SendMailResponse?error=-2147024891&result=1"});
  } else {
    // Root passes over modes: a read-only mount is what stops it.
    cases.push_back({"a read-only mount", [&] { return onTmpfs && tmpfs->remountReadOnly(); }, [] {}, false,
                     "SendMailResponse?error=-2147024891&result=1"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FaultBroker> broker;
    const bool applied = c.apply();
    if (applied) broker.emplace(user);
    if (c.undoOnceStarted) c.undo();
    if (!applied) {
      std::cout << "[  SKIPPED ] " << c.name << ": cannot be set up here\n";
      continue;
    }
    ASSERT_EQ(broker->connect(), 0) << broker->broker.standardError();
    EXPECT_EQ(broker->ask(0, 1, SendMailPayload(c.name, attachment)), c.answer) << broker->broker.standardError();
    EXPECT_EQ(broker->ask(0, 2, ProviderPayload("AutoCompleteFileName", {{"displayName", "Mail"}})),
              "SendMailResponse?displayName=Work&error=0")
        << "the broker goes on";
    EXPECT_EQ(broker->end(), 0);
    if (!c.undoOnceStarted) c.undo();
    StoreCheck check = ExpectOnlyWholeMessages(user.store());
    EXPECT_EQ(check.subjects(".Outbox"), std::vector<std::string>{"queued before"});
    for (const char* folder : {"", ".Sent", ".Drafts", ".Trash"}) EXPECT_TRUE(check.subjects(folder).empty()) << folder;
    EXPECT_TRUE(fs::is_empty(user.store() + "/tmp")) << "attachment data is removed";
  }
}

TEST_F(MailFaults, AHungTransportIsEndedAfterItsTimeOutAndTheMessageStaysQueued) {
  user.writeProfile("send_timeout = 1\n");
  user.flag("transport-hang", true);
  FaultBroker broker(user);
  ASSERT_EQ(broker.connect(), 0) << broker.broker.standardError();
  EXPECT_EQ(broker.ask(0, 1, SendMailPayload("hung")), kSent);
  EXPECT_NE(broker.broker.standardError().find("did not end within 1000 ms and was ended"), std::string::npos)
      << broker.broker.standardError();
  EXPECT_EQ(ExpectOnlyWholeMessages(user.store()).subjects(".Outbox"), std::vector<std::string>{"hung"});

  // The next submit, with the transport back, sends the queued one first.
  user.flag("transport-hang", false);
  EXPECT_EQ(broker.ask(0, 2, SendMailPayload("next")), kSent);
  EXPECT_EQ(broker.end(), 0);
  StoreCheck check = ExpectOnlyWholeMessages(user.store());
  EXPECT_EQ(check.subjects(".Sent"), (std::vector<std::string>{"hung", "next"}));
  EXPECT_TRUE(check.subjects(".Outbox").empty());
}

// SIGKILL at two moments of a submit: while the attachment is copied (nothing
// is in the Outbox yet) and while the transport has the queued message. A new
// broker's submit then sends what was queued.
TEST_F(MailFaults, ABrokerKilledDuringASubmitLeavesWholeMessagesThatTheNextBrokerSends) {
  user.writeProfile();
  const std::string attachment = user.shared("large.bin");
  MakeSparseFile(attachment, uintmax_t{32} << 20);
  struct Case {
    const char* name;
    bool duringCopy;  // else while the transport runs
    std::vector<std::string> sentAfterwards;
  } cases[] = {
      {"while copying", true, {"next after copying"}},
      {"while sending", false, {"next after sending", "while sending"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(user.store());
    fs::remove(user.path("transport.pid"));
    user.flag("transport-hold", !c.duringCopy);
    {
      FaultBroker broker(user);
      ASSERT_EQ(broker.connect(), 0) << broker.broker.standardError();
      ASSERT_TRUE(broker.send(0, 1, SendMailPayload(c.name, attachment)));
      if (c.duringCopy) {
        const auto deadline = std::chrono::steady_clock::now() + kProviderWait;
        while (!OpenFileOffset(broker.broker.pid(), attachment) && std::chrono::steady_clock::now() < deadline)
          std::this_thread::yield();
      } else {
        ASSERT_TRUE(WaitForFile(user.path("transport.pid")));
      }
      kill(broker.broker.pid(), SIGKILL);
      EXPECT_EQ(broker.broker.waitForExit(kProviderWait), 128 + SIGKILL);
    }
    KillGroup(user.transportPid());
    user.flag("transport-hold", false);
    EXPECT_TRUE(fs::is_empty(user.store() + "/tmp")) << "the data of the copy the kill stopped is gone";
    StoreCheck killed = ExpectOnlyWholeMessages(user.store());
    EXPECT_EQ(killed.subjects(".Outbox"), c.duringCopy ? std::vector<std::string>{} : std::vector<std::string>{c.name});

    const size_t before = user.transported();
    FaultBroker next(user, "faults-next");
    ASSERT_EQ(next.connect(), 0) << next.broker.standardError();
    const std::string subject = std::string("next after ") + (c.duringCopy ? "copying" : "sending");
    EXPECT_EQ(next.ask(0, 1, SendMailPayload(subject)), kSent);
    EXPECT_EQ(next.end(), 0);
    StoreCheck check = ExpectOnlyWholeMessages(user.store());
    EXPECT_EQ(check.subjects(".Sent"), c.sentAfterwards);
    EXPECT_TRUE(check.subjects(".Outbox").empty());
    EXPECT_EQ(user.transported() - before, c.sentAfterwards.size());
  }
}

}  // namespace
