/*
 * Checks how a saved draft is handed to an external editor, from filling in the command's
 * arguments to starting it and saving the draft first. A small shell script plays the editor and
 * records its parent and its arguments in a file, which the tests poll, since the command runs on
 * its own after the call returns. Failures to start are compared as errno values, and a draft must
 * survive them.
 */
#include "provider/store/ComposeCommand.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "provider/store/MaildirStore.h"
#include "tests/provider/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using postern::provider::ComposeArguments;
using postern::provider::ComposedMessage;
using postern::provider::MaildirStore;
using postern::provider::SaveDraft;
using postern::provider::StartCompose;
using postern::provider::StoreFolder;
using postern::testing::ReadFile;
using postern::testing::TempFolder;
using postern::testing::WriteFile;
using namespace std::chrono_literals;

// The file's text once it holds a whole last line (at most 5 s).
std::string waitForLines(const std::string& path) {
  // The pause runs after each failed look, so 500 rounds of 10 ms make up the 5 s. When they run
  // out the result is empty, which callers must treat as a failure.
  for (int i = 0; i < 500; ++i, std::this_thread::sleep_for(10ms)) {
    std::string text = ReadFile(path);
    if (!text.empty() && text.back() == '\n') return text;
  }
  return {};
}

class StoreCompose : public ::testing::Test {
 protected:
  // The script writes under a temporary name and renames it, so a reader never meets half the
  // output. The name comes from $0, which puts editor.out beside the script. The sleep keeps it
  // alive long enough to show that nobody waits for it.
  void SetUp() override {
    // Writes its parent's pid and its arguments, one a line, then stays a while.
    WriteFile(folder_.file("editor"),
              "#!/bin/sh\n{ echo \"$PPID\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.out.tmp\"\n"
              "mv \"$0.out.tmp\" \"$0.out\"\nsleep 2\n",
              0700);
  }
  TempFolder folder_{"store-compose"};
};

TEST_F(StoreCompose, OnlyWholeDraftArgumentsAreReplaced) {
  EXPECT_EQ(ComposeArguments({"neomutt", "-H", "{draft}"}, "/m/d:2,D"),
            (std::vector<std::string>{"neomutt", "-H", "/m/d:2,D"}));
  // An argument is replaced only when it equals {draft} exactly: a prefix, another case or a
  // trailing space leaves it alone. The path with a space remains one argument.
  EXPECT_EQ(ComposeArguments({"ed", "--file={draft}", "{draft}", "{Draft}", "{draft} "}, "/p q"),
            (std::vector<std::string>{"ed", "--file={draft}", "/p q", "{Draft}", "{draft} "}));
  EXPECT_EQ(ComposeArguments({"mail"}, "/p"), std::vector<std::string>{"mail"});
}

TEST_F(StoreCompose, TheCommandStartsDetachedWithTheDraftAsOneArgumentAndLeavesNoZombie) {
  // A shell would split this name at the spaces and the semicolon; arriving as one line of output
  // proves that none came between.
  const std::string draft = folder_.file("a draft; rm -rf x.eml");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(StartCompose({folder_.file("editor"), "-H", "{draft}"}, draft).ok());
  // Not waited for: the editor is still sleeping.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  const std::string out = waitForLines(folder_.file("editor.out"));
  ASSERT_FALSE(out.empty());
  const std::string parent = out.substr(0, out.find('\n'));
  // The test process is not the editor's direct parent.
  EXPECT_NE(std::stoi(parent), getpid());
  EXPECT_EQ(out.substr(out.find('\n') + 1), "-H\n" + draft + "\n");
  // Nothing of it is this process's child to reap.
  int status = 0;
  // With WNOHANG a running child would give 0 and a finished one its pid. Only a process without
  // children gets -1 with ECHILD.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(StoreCompose, ACommandThatCannotRunIsItsError) {
  WriteFile(folder_.file("not-executable"), "#!/bin/sh\n", 0600);
  struct Case {
    std::vector<std::string> argv;
    int error;
  };
  // A missing path and a bare name that is not found both give ENOENT, a file without execute
  // permission gives EACCES, and an empty command gives EINVAL.
  const Case cases[] = {{{folder_.file("missing")}, ENOENT},
                        {{"postern-no-such-editor", "{draft}"}, ENOENT},
                        {{folder_.file("not-executable")}, EACCES},
                        {{}, EINVAL}};
  for (const Case& run : cases) {
    SCOPED_TRACE(run.argv.empty() ? "(empty)" : run.argv[0]);
    EXPECT_EQ(StartCompose(run.argv, "/d").error, run.error);
  }
}

TEST_F(StoreCompose, ADraftIsSavedInDraftsWithFlagDAndOpenedThere) {
  std::unique_ptr<MaildirStore> store;
  ASSERT_TRUE(MaildirStore::Open(folder_.file("Mail"), store).ok());
  ComposedMessage message;
  message.subject = "draft";
  std::string draft;
  ASSERT_TRUE(SaveDraft(*store, message, {folder_.file("editor"), "{draft}"}, draft).ok());
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(draft.rfind(folder_.file("Mail/.Drafts/cur/"), 0), 0u);
  EXPECT_EQ(draft.substr(draft.size() - 4), ":2,D");
  const std::string out = waitForLines(folder_.file("editor.out"));
  EXPECT_EQ(out.substr(out.find('\n') + 1), draft + "\n");

  // Without a compose command the draft only waits in Drafts; one that cannot
  // start is an error, and the draft stays saved.
  std::string kept;
  ASSERT_TRUE(SaveDraft(*store, message, {}, kept).ok());
  std::string failed;
  EXPECT_EQ(SaveDraft(*store, message, {folder_.file("missing")}, failed).error, ENOENT);
  EXPECT_FALSE(failed.empty());
  // The three are the opened draft, the one saved without a command and the one whose editor was
  // missing.
  EXPECT_EQ(store->messages(StoreFolder::Drafts).size(), 3u);
}

}  // namespace
