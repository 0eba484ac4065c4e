// Faults around a SendMail through postern-broker with the real provider: the
// client, the policy broker or the broker itself killed mid-request, an
// attachment cut short while it is read, a store that is full or read-only, a
// transport that hangs. After each, every Maildir folder holds whole messages
// only, and every submitted message is either sent or still queued.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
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
      // As a shell's `ulimit -f` leaves it: SIGXFSZ at its default action,
      // which would end the broker unanswered.
      {"files limited to 512 KiB, SIGXFSZ not ignored",
       [&] {
         rlimit limited = unlimited;
         limited.rlim_cur = 512 << 10;
         return setrlimit(RLIMIT_FSIZE, &limited) == 0;
       },
       [&] { setrlimit(RLIMIT_FSIZE, &unlimited); }, true, kNotEnoughDisk},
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
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(broker.ask(0, 1, SendMailPayload("hung")), kSent);
  // Its 1 s, and at most the 2 s from SIGTERM to SIGKILL, with room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 8s) << "the transport was not ended in its time";
  EXPECT_NE(broker.broker.standardError().find("did not end within 1000 ms and was ended"), std::string::npos)
      << broker.broker.standardError();
  EXPECT_EQ(ExpectOnlyWholeMessages(user.store()).subjects(".Outbox"), std::vector<std::string>{"hung"});

  // The next submit, with the transport back, sends its own mail; the hung
  // one waits for its next try, or a flush.
  user.flag("transport-hang", false);
  EXPECT_EQ(broker.ask(0, 2, SendMailPayload("next")), kSent);
  EXPECT_EQ(broker.end(), 0);
  StoreCheck check = ExpectOnlyWholeMessages(user.store());
  EXPECT_EQ(check.subjects(".Sent"), std::vector<std::string>{"next"});
  EXPECT_EQ(check.subjects(".Outbox"), std::vector<std::string>{"hung"});
  EXPECT_EQ(RunQueue(user, {"flush"}).status, 0);
  check = ExpectOnlyWholeMessages(user.store());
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
    // The killed broker's mail goes with the flush the next submit started,
    // no flush by hand needed; one by hand then waits for that one to end.
    const auto deadline = std::chrono::steady_clock::now() + kProviderWait;
    while (user.transported() - before < c.sentAfterwards.size() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(user.transported() - before, c.sentAfterwards.size()) << "the started flush sent the killed one's mail";
    EXPECT_EQ(RunQueue(user, {"flush"}).status, 0);
    StoreCheck check = ExpectOnlyWholeMessages(user.store());
    EXPECT_EQ(check.subjects(".Sent"), c.sentAfterwards);
    EXPECT_TRUE(check.subjects(".Outbox").empty());
    EXPECT_EQ(user.transported() - before, c.sentAfterwards.size());
  }
}

// The times (ctime: the transport's rename, its hand-over) at which the fault
// transport took each subject, earliest first.
std::map<std::string, std::vector<std::chrono::system_clock::time_point>> TransportedSubjects(const FaultUser& user) {
  std::map<std::string, std::vector<std::chrono::system_clock::time_point>> subjects;
  for (const auto& entry : fs::directory_iterator(user.path("sent-by-transport"))) {
    if (entry.path().extension() != ".eml") continue;
    struct stat status {};
    stat(entry.path().c_str(), &status);
    const auto taken =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_ctim.tv_sec) + std::chrono::nanoseconds(status.st_ctim.tv_nsec)));
    std::istringstream mail(ReadFile(entry.path().string()));
    for (std::string line; std::getline(mail, line) && !line.empty();) {
      if (line.rfind("Subject: ", 0) == 0) subjects[line.substr(9)].push_back(taken);
    }
  }
  for (auto& [subject, times] : subjects) std::sort(times.begin(), times.end());
  return subjects;
}

// Two brokers submitting on two connections each, the flushes their submits
// start, and a flush by hand, all at once over a queue: each mail is handed
// to the transport once (the transport keeps a file per hand-over).
TEST_F(MailFaults, TwoBrokersAndFlushesAtOnceHandEachMailOverOnce) {
  user.writeProfile("", false);
  {
    FaultBroker broker(user, "queue-up");
    ASSERT_EQ(broker.connect(), 0) << broker.broker.standardError();
    for (unsigned i = 0; i < 6; ++i)
      EXPECT_EQ(broker.ask(0, i + 1, SendMailPayload("queued " + std::to_string(i))), kSent);
    EXPECT_EQ(broker.end(), 0);
  }
  user.writeProfile();
  // Each hand-over takes 200 ms, so that the brokers' submits and flushes overlap.
  user.flag("transport-slow", true);
  std::vector<std::unique_ptr<FaultBroker>> brokers;
  // A broker's pipes are found through the folder its ScopedPipeDir sets, so
  // each connects before the next starts.
  for (const char* name : {"first-broker", "second-broker"}) {
    brokers.push_back(std::make_unique<FaultBroker>(user, name));
    FaultBroker& broker = *brokers.back();
    for (int c = 0; c < 2; ++c) ASSERT_EQ(broker.connect(), c) << broker.broker.standardError();
    for (int c = 0; c < 2; ++c) {
      ASSERT_TRUE(broker.send(c, 1, SendMailPayload(std::string(name) + " " + std::to_string(c))));
    }
  }
  std::thread byHand([&] { RunQueue(user, {"flush"}); });
  for (auto& broker : brokers) {
    for (int c = 0; c < 2; ++c) EXPECT_EQ(broker->read(c, 1), kSent);
  }
  byHand.join();
  for (auto& broker : brokers) EXPECT_EQ(broker->end(), 0);
  // What is left goes now; this waits for any flush still running.
  EXPECT_EQ(RunQueue(user, {"flush"}).status, 0);

  const auto transported = TransportedSubjects(user);
  EXPECT_EQ(transported.size(), 10u);
  for (const auto& [subject, times] : transported) EXPECT_EQ(times.size(), 1u) << subject;
  StoreCheck check = ExpectOnlyWholeMessages(user.store());
  EXPECT_TRUE(check.subjects(".Outbox").empty());
  EXPECT_EQ(check.subjects(".Sent").size(), 10u);
}

// SIGKILL at random moments of SendMails with a 3 MiB attachment, each
// followed by a new broker, through a transport that takes 200 ms as a mail
// server's round trips do. Every mail that reached the Outbox is sent. The
// transport's supervisor moves the mail to Sent once the transport exits 0,
// broker or no broker, and ends the transport when the broker dies; so a mail
// is sent twice only when that end came between the transport's hand-over
// (its last act) and its exit: microseconds. The supervisor hears of the
// broker's death once the kernel has torn the broker down, which may take
// milliseconds, so the kill may come that much before the hand-over. Checked:
// each duplicate's kill fell no more than that before its first hand-over; at
// most one in 50.
#if defined(__SANITIZE_ADDRESS__)
// A broker under AddressSanitizer takes milliseconds to die (its shadow memory
// is unmapped before the kernel tells the supervisor), which may let more
// transports come near their exit before they are ended.
constexpr int kMostSentTwice = 3;
#else
constexpr int kMostSentTwice = 1;
#endif
TEST_F(MailFaults, FiftyRandomKillsDuringSendMailsLoseNoMailAndSendAtMostOneTwice) {
  user.writeProfile();
  user.flag("transport-slow", true);
  const std::string attachment = user.shared("three-mib.bin");
  std::string data(3 << 20, '\0');
  std::mt19937 random(std::random_device{}());
  for (char& byte : data) byte = static_cast<char>(random());
  WriteFile(attachment, data);
  // How long one whole SendMail takes here, to spread the kills over it.
  std::chrono::microseconds whole{};
  {
    FaultBroker broker(user, "kills-measure");
    ASSERT_EQ(broker.connect(), 0) << broker.broker.standardError();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(broker.ask(0, 1, SendMailPayload("measure", attachment)), kSent);
    whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(broker.end(), 0);
  }
  constexpr int kKills = 50;
  const unsigned seed = random();
  std::mt19937 moments(seed);
  std::uniform_int_distribution<int64_t> moment(0, whole.count() * 6 / 5);
  int answeredBeforeTheKill = 0;
  std::vector<std::chrono::system_clock::time_point> killedAt;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill) + ", seed " + std::to_string(seed));
    FaultBroker broker(user, "kills-" + std::to_string(kill));
    ASSERT_EQ(broker.connect(), 0) << broker.broker.standardError();
    ASSERT_TRUE(broker.send(0, 1, SendMailPayload("kill " + std::to_string(kill), attachment)));
    std::this_thread::sleep_for(std::chrono::microseconds(moment(moments)));
    killedAt.push_back(std::chrono::system_clock::now());
    ::kill(broker.broker.pid(), SIGKILL);
    answeredBeforeTheKill += broker.read(0, 1) == kSent;
    broker.broker.waitForExit(kProviderWait);
  }
  // What is left goes with one flush (it waits for any flush still running).
  const QueueRun flushed = RunQueue(user, {"flush"});
  EXPECT_EQ(flushed.status, 0) << flushed.out << flushed.err;

  StoreCheck check = ExpectOnlyWholeMessages(user.store());
  EXPECT_TRUE(check.subjects(".Outbox").empty());
  EXPECT_TRUE(check.subjects(".Failed").empty());
  const auto transported = TransportedSubjects(user);
  std::vector<std::string> sentOnce;
  int duplicates = 0;
  for (const auto& [subject, times] : transported) {
    sentOnce.push_back(subject);
    duplicates += static_cast<int>(times.size()) - 1;
    if (times.size() > 1) {
      ASSERT_EQ(subject.rfind("kill ", 0), 0u) << subject;
      // The transport was ended after its hand-over, at most the broker's
      // teardown after the kill (the clock of the file system may also run
      // a tick behind).
      const auto killed = killedAt[std::stoi(subject.substr(5))];
      EXPECT_GE(killed + std::chrono::milliseconds(50), times[0])
          << subject << " sent twice, killed long before it was taken";
      std::cout << "[ TWICE    ] " << subject << ": killed "
                << std::chrono::duration_cast<std::chrono::microseconds>(killed - times[0]).count()
                << " us after the transport took it\n";
    }
  }
  // No loss: whatever reached the Outbox was handed over, and is in Sent.
  EXPECT_EQ(check.subjects(".Sent"), sentOnce);
  EXPECT_GE(transported.size(), size_t(answeredBeforeTheKill) + 1);
  EXPECT_LE(duplicates, kMostSentTwice) << "in " << kKills << " kills, " << transported.size() - 1
                                        << " mails submitted";
  std::cout << "[ KILLS    ] " << kKills << " kills over " << whole.count() / 1000
            << " ms SendMails: " << transported.size() - 1 << " mails submitted, " << answeredBeforeTheKill
            << " answered before the kill, " << duplicates << " sent twice (seed " << seed << ")\n";
}

}  // namespace
