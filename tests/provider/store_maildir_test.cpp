/*
 * Runs a Maildir store on a fresh temporary root and checks what it leaves on disk with plain
 * system calls, not only through the store's own answers. The fixture opens the store before each
 * test, and the tests then follow a message from delivery through moving and listing to removal.
 * Others open further stores on prepared folders, to see which roots are taken and which leftovers
 * are cleared. Failures such as a full disk or a read-only file system are staged in a child
 * process, whose exit code names the step that went wrong, so limits and mounts never reach the
 * test process itself.
 */
#include "provider/store/MaildirStore.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provider/send/Outbox.h"
#include "tests/provider/StoreTestSupport.h"
#include "tests/support/InChild.h"
#include "tests/support/TempFolder.h"

namespace {

using postern::provider::ComposedMessage;
using postern::provider::FlagsOfName;
using postern::provider::FlagSuffix;
using postern::provider::MaildirStore;
using postern::provider::Recipient;
using postern::provider::RecipientKind;
using postern::provider::StoreFolder;
using postern::provider::StoreStatus;
using postern::testing::InChild;
using postern::testing::ReadFile;
using postern::testing::ReadMessage;
using postern::testing::TempFolder;
using postern::testing::WriteFile;
namespace provider = postern::provider;

// Names come in the directory's own order, without "." and "..". A folder that cannot be opened
// gives an empty list, so an emptiness check alone does not prove that the folder exists.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    }
    closedir(listing);
  }
  return names;
}

// Gives the permission bits with setuid, setgid and sticky, or 0 if the path cannot be examined,
// so a missing file fails a comparison with 0700 or 0600.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The body is derived from the subject, so a message read back can be told from its neighbours:
// "two" gives "Body of two".
ComposedMessage sampleMessage(const std::string& subject) {
  ComposedMessage message;
  message.from = "Jane <jane@example.org>";
  message.recipients = {{"Ben", "ben@example.org", RecipientKind::To}};
  message.subject = subject;
  message.body = "Body of " + subject;
  return message;
}

class StoreMaildir : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreStatus status = MaildirStore::Open(root_, store_);
    // A fatal failure in SetUp keeps gtest from running the test body, so no test uses a null
    // store_.
    ASSERT_TRUE(status.ok()) << status.message;
  }
  // No message file anywhere in the folder's Maildir.
  bool emptyFolder(StoreFolder folder) {
    const std::string path = store_->folderPath(folder);
    return entries(path + "/new").empty() && entries(path + "/cur").empty() && entries(path + "/tmp").empty();
  }

  TempFolder folder_{"store-maildir"};
  // Two levels that do not exist yet, so opening has to make the parent "Mail" as well as the
  // root.
  std::string root_ = folder_.file("Mail/work");
  std::unique_ptr<MaildirStore> store_;
};

TEST_F(StoreMaildir, OpeningMakesEveryFolderTheUsersAlone) {
  EXPECT_EQ(modeOf(root_), 0700u);
  // The parent made on the way is as private as the root, not left to the umask.
  EXPECT_EQ(modeOf(folder_.file("Mail")), 0700u);
  for (const char* part : {"cur", "new", "tmp"}) EXPECT_EQ(modeOf(root_ + "/" + part), 0700u) << part;
  for (const char* folder : {".Outbox", ".Sent", ".Drafts", ".Trash"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(modeOf(root_ + "/" + folder), 0700u);
    for (const char* part : {"cur", "new", "tmp"}) EXPECT_EQ(modeOf(root_ + "/" + folder + "/" + part), 0700u);
    EXPECT_EQ(modeOf(root_ + "/" + folder + "/maildirfolder"), 0600u);
  }
  EXPECT_EQ(store_->folderPath(StoreFolder::Sent), root_ + "/.Sent");
  // The inbox is the root itself; the other folders are dotted subfolders of it, as in Maildir++.
  EXPECT_EQ(store_->folderPath(StoreFolder::Inbox), root_);
  // Opening again finds it as it is.
  std::unique_ptr<MaildirStore> again;
  EXPECT_TRUE(MaildirStore::Open(root_, again).ok());
}

TEST_F(StoreMaildir, ARootThatCannotBeMadeIsAnError) {
  // A plain file where a folder is needed: it fails both as a parent of the root and as the root
  // itself.
  WriteFile(folder_.file("file"), "");
  std::unique_ptr<MaildirStore> store;
  EXPECT_EQ(MaildirStore::Open(folder_.file("file/Mail"), store).error, ENOTDIR);
  EXPECT_EQ(MaildirStore::Open(folder_.file("file"), store).error, ENOTDIR);
  // A relative root is refused as an argument, with EINVAL, and is not resolved against the
  // working directory.
  EXPECT_EQ(MaildirStore::Open("relative", store).error, EINVAL);
  EXPECT_EQ(store, nullptr);
}

TEST_F(StoreMaildir, FlagsAreTheLettersOfTheFileName) {
  struct Case {
    unsigned flags;
    const char* suffix;
  };
  // Each row is checked in both directions. Letters stand in alphabetical order however the flags
  // are combined: Seen, Draft and Replied give "DRS". No flags give no suffix at all, not a bare
  // ":2,".
  const Case cases[] = {{provider::kFlagNone, ""},
                        {provider::kFlagSeen, ":2,S"},
                        {provider::kFlagDraft, ":2,D"},
                        {provider::kFlagSeen | provider::kFlagDraft | provider::kFlagReplied, ":2,DRS"},
                        {provider::kFlagTrashed | provider::kFlagFlagged | provider::kFlagPassed, ":2,FPT"}};
  for (const Case& flag : cases) {
    SCOPED_TRACE(flag.suffix);
    EXPECT_EQ(FlagSuffix(flag.flags), flag.suffix);
    EXPECT_EQ(FlagsOfName(std::string("1.M2P3Q4.host") + flag.suffix), flag.flags);
  }
  // Letters that stand for no known flag are passed over: of "Sxa" only S counts, and the name is
  // not rejected.
  EXPECT_EQ(FlagsOfName("1.M2P3Q4.host:2,Sxa"), provider::kFlagSeen);
}

TEST_F(StoreMaildir, DeliveryPutsAWholeMessageInNewOrWithFlagsInCur) {
  std::string plain;
  ASSERT_TRUE(store_->deliver(StoreFolder::Outbox, sampleMessage("one"), provider::kFlagNone, plain).ok());
  // Searching backwards from position 0 can match only at the start, so this asks whether the path
  // begins with the folder.
  EXPECT_EQ(plain.rfind(root_ + "/.Outbox/new/", 0), 0u) << plain;
  EXPECT_EQ(plain.find(':'), std::string::npos);
  EXPECT_EQ(modeOf(plain), 0600u);

  ComposedMessage seen = sampleMessage("two");
  // Flags of the message and flags of the call are joined: Seen here and Draft below end as
  // ":2,DS", and any flag sends the file to cur/ instead of new/.
  seen.flags = provider::kFlagSeen;
  std::string flagged;
  ASSERT_TRUE(store_->deliver(StoreFolder::Drafts, seen, provider::kFlagDraft, flagged).ok());
  EXPECT_EQ(flagged.rfind(root_ + "/.Drafts/cur/", 0), 0u) << flagged;
  EXPECT_EQ(flagged.substr(flagged.size() - 5), ":2,DS");
  EXPECT_EQ(modeOf(flagged), 0600u);
  // A finished delivery leaves nothing in tmp/, whichever subfolder the message went to.
  EXPECT_TRUE(entries(root_ + "/.Outbox/tmp").empty());
  EXPECT_TRUE(entries(root_ + "/.Drafts/tmp").empty());

  TempFolder out("store-maildir-read");
  nlohmann::json read = ReadMessage(flagged, out.path());
  EXPECT_EQ(read["subject"], "two");
  // The body was given without a line end; it reads back with one.
  EXPECT_EQ(read["body"], "Body of two\n");
}

TEST_F(StoreMaildir, MovingRenamesIntoTheFolderWithExactlyTheFlagsGiven) {
  std::string queued;
  ASSERT_TRUE(store_->deliver(StoreFolder::Outbox, sampleMessage("m"), provider::kFlagNone, queued).ok());
  const std::string text = ReadFile(queued);
  std::string sent;
  ASSERT_TRUE(store_->move(queued, StoreFolder::Sent, provider::kFlagSeen, sent).ok());
  EXPECT_EQ(sent.rfind(root_ + "/.Sent/cur/", 0), 0u);
  EXPECT_EQ(sent.substr(sent.size() - 4), ":2,S");
  EXPECT_EQ(ReadFile(sent), text);
  // The move leaves no second copy behind in the folder it came from.
  EXPECT_TRUE(emptyFolder(StoreFolder::Outbox));
  std::string back;
  // Flags are replaced, not added to: with none given, Seen is dropped, the suffix goes and the
  // file lands in new/.
  ASSERT_TRUE(store_->move(sent, StoreFolder::Trash, provider::kFlagNone, back).ok());
  EXPECT_EQ(back.rfind(root_ + "/.Trash/new/", 0), 0u);
  EXPECT_EQ(back.find(':'), std::string::npos);

  // Only messages in this store's folders.
  WriteFile(folder_.file("elsewhere"), "x");
  // A file outside the store, a path that starts in a folder and climbs out by "..", a file in
  // tmp/, a folder path with no file name, and a folder itself. The tmp/ file does not exist, so
  // EINVAL instead of ENOENT shows that the path is judged before any file is touched.
  for (const std::string& outside : {folder_.file("elsewhere"), root_ + "/.Trash/new/../../../elsewhere",
                                     root_ + "/tmp/x", root_ + "/.Trash/new/", root_ + "/.Trash"}) {
    SCOPED_TRACE(outside);
    std::string moved;
    EXPECT_EQ(store_->move(outside, StoreFolder::Sent, 0, moved).error, EINVAL);
    EXPECT_EQ(store_->remove(outside).error, EINVAL);
  }
  EXPECT_EQ(ReadFile(folder_.file("elsewhere")), "x");
  EXPECT_TRUE(store_->remove(back).ok());
  EXPECT_TRUE(emptyFolder(StoreFolder::Trash));
}

TEST_F(StoreMaildir, MessagesAreListedOldestFirst) {
  std::vector<std::string> delivered(3);
  for (int i = 0; i < 3; ++i) {
    // The middle message is flagged and so lies in cur/, the others in new/: the order must hold
    // across both subfolders.
    ASSERT_TRUE(
        store_->deliver(StoreFolder::Outbox, sampleMessage("m"), i == 1 ? provider::kFlagSeen : 0u, delivered[i]).ok());
  }
  // The first one is made the newest.
  utimbuf later{std::time(nullptr) + 100, std::time(nullptr) + 100};
  // Setting the file's time 100 seconds ahead puts the first delivery last, giving 1, 2, 0. The
  // order follows the file time, since the names still say 0, 1, 2.
  utime(delivered[0].c_str(), &later);
  EXPECT_EQ(store_->messages(StoreFolder::Outbox),
            (std::vector<std::string>{delivered[1], delivered[2], delivered[0]}));
  EXPECT_TRUE(store_->messages(StoreFolder::Sent).empty());
}

// Unnamed, a data file is gone with its descriptor, however the process
// ends; it still lies on the store's file system, under its tmp/.
TEST_F(StoreMaildir, DataFilesAreUnnamedPrivateFilesUnderTheRootsTmp) {
  int fd = -1;
  ASSERT_TRUE(store_->createDataFile(fd).ok());
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // No links means that no folder entry names the file, so the kernel frees it once the last
  // descriptor is closed.
  EXPECT_EQ(status.st_nlink, 0u);
  char link[4096] = {};
  // readlink adds no terminating zero, so the buffer starts zeroed and its last byte is held back.
  ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1), 0);
  // Only the beginning is compared, because the kernel makes up the rest of the link text for a
  // file without a name.
  EXPECT_EQ(std::string(link).rfind(root_ + "/tmp/", 0), 0u) << link;
  EXPECT_EQ(write(fd, "data", 4), 4);
  EXPECT_TRUE(entries(root_ + "/tmp").empty());
  close(fd);
}

// Only names of the store's own writer, and only once they are old: a
// Maildir's tmp/ may hold what another program or the user put there.
TEST_F(StoreMaildir, OpeningRemovesOnlyWhatACrashedWriterLeftInTmp) {
  // A leftover must be named like 1.M1P1Q1.host: digits after each of M, P and Q, then a host that
  // is not empty. The kept rows each break one rule, such as no host, no digits after M, a flag
  // suffix, a space or a leading dot, except the one that is merely too young.
  const struct {
    const char* path;  // under the root
    bool old;
    bool removed;
  } files[] = {
      {"/.Outbox/tmp/1.M1P1Q1.host", true, true},
      {"/.Outbox/tmp/1700000000.M12345P678Q9.mail.example.org,nosent", true, true},
      {"/tmp/1700000000.M1P2Q3.host\\057name.data", true, true},
      {"/tmp/2.M1P1Q1.host.data", false, false},
      {"/tmp/thesis-draft.odt", true, false},
      {"/tmp/1.M1P1Q1", true, false},
      {"/tmp/1.M1P1Q1.", true, false},
      {"/tmp/1.MP1Q1.host", true, false},
      {"/tmp/1.M1P1Q1.host:2,S", true, false},
      {"/tmp/1.M1P1Q1.host notes.txt", true, false},
      {"/.Drafts/tmp/.1.M1P1Q1.host", true, false},
  };
  for (const auto& file : files) {
    WriteFile(root_ + file.path, "kept?");
    // 37 and 35 hours lie on either side of the store's age limit. Age is the file's time, not the
    // number in its name: "2.M1P1Q1.host.data" would be ancient by name, yet it stays at 35 hours.
    const time_t when = std::time(nullptr) - (file.old ? 37 * 3600 : 35 * 3600);
    utimbuf times{when, when};
    utime((root_ + file.path).c_str(), &times);
  }
  std::unique_ptr<MaildirStore> reopened;
  // The store opened in SetUp is still there; clearing is part of each opening, so a second one is
  // enough to trigger it.
  ASSERT_TRUE(MaildirStore::Open(root_, reopened).ok());
  for (const auto& file : files) {
    SCOPED_TRACE(file.path);
    // access fails once the file is gone, so a nonzero result means removed.
    EXPECT_EQ(access((root_ + file.path).c_str(), F_OK) != 0, file.removed);
  }
}

// store = "~": a folder of the user's own files is never made a store, and
// nothing is made in it; an empty one, a Maildir, or a store cut short while
// it was made are taken.
TEST_F(StoreMaildir, AFolderThatHoldsOtherFilesIsNoStore) {
  const std::string home = folder_.file("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  WriteFile(home + "/.bashrc", "");
  std::unique_ptr<MaildirStore> store;
  StoreStatus status = MaildirStore::Open(home, store);
  EXPECT_EQ(status.error, ENOTEMPTY);
  EXPECT_NE(status.message.find("\"" + home + "\" is not a Maildir"), std::string::npos) << status.message;
  EXPECT_EQ(store, nullptr);
  // The refusal has to come before any folder is made: the listing still holds the one file and
  // nothing else.
  EXPECT_EQ(entries(home), std::vector<std::string>{".bashrc"});

  const std::string mutt = folder_.file("mutt");
  // mkdir makes one level at a time, so the empty part comes first and makes the root. With cur,
  // new and tmp all present, the foreign file beside them does no harm.
  for (const char* part : {"", "/cur", "/new", "/tmp"}) ASSERT_EQ(mkdir((mutt + part).c_str(), 0700), 0);
  WriteFile(mutt + "/.mbsyncstate", "");
  const std::string cutShort = folder_.file("cut-short");
  // What an interrupted opening may leave: some of the folders, but no new/ or tmp/. Opening must
  // complete it, not refuse it.
  for (const char* part : {"", "/cur", "/.Outbox"}) ASSERT_EQ(mkdir((cutShort + part).c_str(), 0700), 0);
  const std::string empty = folder_.file("empty");
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  // The last root does not exist at all, nor do its parents, and is made from nothing.
  for (const std::string& root : {mutt, cutShort, empty, folder_.file("new/under/home")}) {
    SCOPED_TRACE(root);
    status = MaildirStore::Open(root, store);
    EXPECT_TRUE(status.ok()) << status.message;
  }
}

TEST_F(StoreMaildir, AFailedWriteLeavesNoPartOfTheMessageInAnyFolder) {
  int data = -1;
  ASSERT_TRUE(store_->createDataFile(data).ok());
  const std::string bytes(256 * 1024, 'x');
  // Written before the child sets its limit, so the attachment's data is complete and only the
  // message file can hit the limit.
  ASSERT_EQ(write(data, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ComposedMessage message = sampleMessage("big");
  message.attachments = {{"big.bin", "", 256 * 1024, data}};
  // A file size limit stands in for a full disk: writes past it fail.
  const int code = InChild([&] {
    // By default SIGXFSZ would kill the child at the limit; ignored, it lets write fail with
    // EFBIG, which the store can report.
    signal(SIGXFSZ, SIG_IGN);
    // 64 KiB against an attachment of 256 KiB, so the write fails partway with part of the message
    // already on disk.
    rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string path;
    StoreStatus status = store_->deliver(StoreFolder::Outbox, message, 0, path);
    if (status.error != EFBIG) std::fprintf(stderr, "deliver: %d %s\n", status.error, status.message.c_str());
    if (status.error != EFBIG) return 1;
    provider::SubmitOutcome outcome = provider::SubmitOutcome::Sent;
    // /bin/true would accept any mail, so an error here comes from storing the message and not
    // from the transport.
    status = provider::SubmitMessage(*store_, message, {{"/bin/true"}, true, {}}, outcome);
    return status.error == EFBIG ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  // Looked at from the parent after the child has ended, tmp/ included, so a partial file left
  // behind by the child would show.
  for (StoreFolder folder : {StoreFolder::Outbox, StoreFolder::Sent}) EXPECT_TRUE(emptyFolder(folder));
}

// Without root, folders this user may not write stand in for a read-only store.
TEST_F(StoreMaildir, FoldersThatMayNotBeWrittenAreAnErrorThatLeavesNothing) {
  // Root passes over permission bits, so the modes set below would stop nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root writes anyway; the mounted read-only store covers it";
  // Mode 0500 still allows listing but no new entries. Closing the tmp/ folders is enough, because
  // a message is written there before it reaches new/ or cur/.
  for (const char* tmp : {"/.Outbox/tmp", "/.Drafts/tmp", "/tmp"}) chmod((root_ + tmp).c_str(), 0500);
  std::string path;
  EXPECT_EQ(store_->deliver(StoreFolder::Drafts, sampleMessage("ro"), 0, path).error, EACCES);
  int data = -1;
  EXPECT_EQ(store_->createDataFile(data).error, EACCES);
  // Starts as Sent, a value that would be wrong here; the test relies on the returned status
  // alone.
  provider::SubmitOutcome outcome = provider::SubmitOutcome::Sent;
  EXPECT_EQ(provider::SubmitMessage(*store_, sampleMessage("ro"), {{"/bin/true"}, true, {}}, outcome).error, EACCES);
  for (const char* tmp : {"/.Outbox/tmp", "/.Drafts/tmp", "/tmp"}) chmod((root_ + tmp).c_str(), 0700);
  EXPECT_TRUE(emptyFolder(StoreFolder::Outbox));
  EXPECT_TRUE(emptyFolder(StoreFolder::Drafts));
}

// A real full disk and a read-only store, on a small file system mounted in
// the child's own mount namespace; needs root.
TEST_F(StoreMaildir, AFullDiskAndAReadOnlyStoreAreErrorsThatLeaveNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string small = folder_.file("small");
  mkdir(small.c_str(), 0700);
  const int code = InChild([&] {
    // The new namespace begins as a copy that may share mount events with the old one. Making
    // everything private first keeps the mounts below from spreading to the rest of the system.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k,mode=0700") != 0) {
      // 77 tells the parent that mounting is not possible here, which skips the test instead of
      // failing it.
      return 77;
    }
    // A store of its own, opened after the mount: the fixture's store_ lies on the ordinary file
    // system, which neither fills up nor turns read-only.
    std::unique_ptr<MaildirStore> store;
    if (!MaildirStore::Open(small + "/Mail", store).ok()) return 1;
    ComposedMessage message = sampleMessage("full");
    // 400 KiB of body cannot fit on a file system of 128 KiB, while the empty folders of the store
    // still do.
    message.body = std::string(400 * 1024, 'y');
    std::string path;
    StoreStatus status = store->deliver(StoreFolder::Outbox, message, 0, path);
    if (status.error != ENOSPC) return 2;
    // Checked inside the child, since the mount exists only in its namespace; the parent would see
    // an empty folder whatever happened.
    for (const char* part : {"new", "cur", "tmp"}) {
      if (!entries(small + "/Mail/.Outbox/" + part).empty()) return 3;
    }
    // Two steps, because a plain bind mount ignores the read-only flag; only remounting the bind
    // applies it. The open store goes by path and so meets the read-only mount from here on.
    if (mount(small.c_str(), small.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, small.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return 77;
    }
    // The messages from here on are small, and the error must be EROFS, not ENOSPC, so the
    // read-only mount is what stops them.
    if (store->deliver(StoreFolder::Drafts, sampleMessage("ro"), 0, path).error != EROFS) return 4;
    int data = -1;
    if (store->createDataFile(data).error != EROFS) return 5;
    provider::SubmitOutcome outcome = provider::SubmitOutcome::Sent;
    if (provider::SubmitMessage(*store, sampleMessage("ro"), {{"/bin/true"}, true, {}}, outcome).error != EROFS) {
      return 6;
    }
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(code, 0);
}

}  // namespace
