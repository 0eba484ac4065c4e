// The compose route's parts: placeholders filled into a command, the private
// folder of extracted files, the launcher that watches a program for a quick
// failure, and the draft that a program took over or that stays.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "provider/base/StatusFile.h"
#include "provider/compose/ComposeCommand.h"
#include "provider/compose/ComposeFolder.h"
#include "provider/compose/ComposeForm.h"
#include "provider/compose/ComposePresets.h"
#include "provider/compose/ComposeTemplate.h"
#include "provider/compose/MailtoUri.h"
#include "provider/process/ChildCommand.h"
#include "provider/profile/Profile.h"
#include "provider/profile/ProfileStore.h"
#include "provider/send/Transport.h"
#include "tests/provider/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace postern::provider;
using postern::testing::ReadFile;
using postern::testing::TempFolder;
using postern::testing::WriteFile;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The file's text once it holds a whole last line (at most 5 s).
std::string waitForLines(const std::string& path) {
  // The pause sits in the loop's step, so a file that is already whole is returned at once. 500
  // rounds of 10 ms make the 5 s.
  for (int i = 0; i < 500; ++i, std::this_thread::sleep_for(10ms)) {
    std::string text = ReadFile(path);
    // The last newline is the sign that the writer is done. The check for empty comes first
    // because back() needs at least one character.
    if (!text.empty() && text.back() == '\n') return text;
  }
  // Out of time gives an empty text, which a caller must tell from real output, by a check of its
  // own or by a search that then fails.
  return {};
}

// One mail whose every part has something to trip over: a Cc that begins with '-', quotes, '&' and
// a comma in the subject, a newline in the body, and a comma, a space and a '%' in the file names.
// Bcc is left empty on purpose, for the cases that need a field without a value.
ComposeValues sampleValues() {
  ComposeValues values;
  values.draft = "/m/.Drafts/cur/1.x:2,D";
  values.to = {"anna@example.org", "ben@example.org"};
  values.cc = {"-cc@example.org"};
  values.subject =
      "Gr\xC3\xBC\xC3\x9F"
      "e, 'all' & \"you\"";
  values.body = "line 1\nline 2, 'x'";
  values.bodyFile = "/r/body.txt";
  values.attachments = {"/r/a,b.txt", "/r/c d%.bin"};
  return values;
}

TEST(ComposeTemplateTest, PlaceholdersAreFilledInAnywhereInAnArgument) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::vector<std::string> argv;
  };
  const ComposeValues values = sampleValues();
  // An argument with an empty field stays as an empty argument, as "{bcc}" does, while one with
  // {attachment} is repeated whole for each file: "--x={attachment}" becomes two arguments for two
  // files. In the URI forms a comma that separates entries stays bare and one inside a file name
  // becomes %2C, so the two can be told apart; a newline in the body becomes %0D%0A.
  const Case cases[] = {
      {"whole and inside arguments",
       {"mail", "-H", "{draft}", "--file={draft}", "--to={to}", "{cc}", "{bcc}"},
       {"mail", "-H", values.draft, "--file=" + values.draft, "--to=anna@example.org,ben@example.org",
        "-cc@example.org", ""}},
      {"texts as they are",
       {"p", "{subject}", "{body}", "{body_file}"},
       {"p", values.subject, values.body, "/r/body.txt"}},
      {"one argument per attachment, and none without",
       {"p", "--attach", "{attachment}", "--x={attachment}"},
       {"p", "--attach", "/r/a,b.txt", "/r/c d%.bin", "--x=/r/a,b.txt", "--x=/r/c d%.bin"}},
      {"file URIs, their commas and other bytes encoded",
       {"p", "{attachments_uri}"},
       {"p", "file:///r/a%2Cb.txt,file:///r/c%20d%25.bin"}},
      {"mailto with every field encoded",
       {"p", "{mailto}"},
       {"p",
        "mailto:anna@example.org,ben@example.org?cc=-cc@example.org&subject=Gr%C3%BC%C3%9Fe%2C%20%27all%27%20%26%20%"
        "22you%22"
        "&body=line%201%0D%0Aline%202%2C%20%27x%27"}},
      {"mailto with attach fields",
       {"p", "{mailto_attach}"},
       {"p",
        "mailto:anna@example.org,ben@example.org?cc=-cc@example.org&subject=Gr%C3%BC%C3%9Fe%2C%20%27all%27%20%26%20%"
        "22you%22"
        "&body=line%201%0D%0Aline%202%2C%20%27x%27&attach=/r/a%2Cb.txt&attach=/r/c%20d%25.bin"}},
      {"other braces stay",
       {"p", "{Draft}", "{draft", "{}", "{x}{to}"},
       {"p", "{Draft}", "{draft", "{}", "{x}anna@example.org,ben@example.org"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpandCompose(CommandTemplate(c.command), values), c.argv);
  }
  // With no files the argument that holds {attachment} goes, but the "--attach" before it is an
  // argument of its own and stays. Only a group, as in the next test, ties the two together.
  ComposeValues none = values;
  none.attachments.clear();
  EXPECT_EQ(ExpandCompose(CommandTemplate({"p", "--attach", "{attachment}"}), none),
            (std::vector<std::string>{"p", "--attach"}));
}

TEST(ComposeTemplateTest, GroupsAreLeftOutWhenEmptyAndEscapedForTheirForm) {
  // Each inner list is a group. The one with {attachment} is repeated whole, so "--attach" comes
  // before each file. The flag true drops a group whose field is empty: "--bcc" goes with its
  // value, "--cc" stays. UriComponent escapes the filled-in value once more, over what the URI
  // list has already encoded: the comma in "a,b.txt" is %2C in its file URI and %252C here, while
  // the comma between two URIs becomes %2C.
  const ComposeTemplate command{
      {{"p", "-compose"}},
      {{"--cc", "{cc}"}, PlaceholderEscape::None, true},
      {{"--bcc", "{bcc}"}, PlaceholderEscape::None, true},
      {{"--attach", "{attachment}"}},
      {{"to={to},subject={subject},attachment={attachments_uri}"}, PlaceholderEscape::UriComponent}};
  EXPECT_EQ(ExpandCompose(command, sampleValues()),
            (std::vector<std::string>{
                "p", "-compose", "--cc", "-cc@example.org", "--attach", "/r/a,b.txt", "--attach", "/r/c d%.bin",
                "to=anna%40example.org%2Cben%40example.org,subject=Gr%C3%BC%C3%9Fe%2C%20%27all%27%20%26%20%22you%22,"
                "attachment=file%3A%2F%2F%2Fr%2Fa%252Cb.txt%2Cfile%3A%2F%2F%2Fr%2Fc%2520d%2525.bin"}));
  // Judged by the placeholders alone: {attachment}, {attachments_uri} or {draft} will do, while
  // {mailto} and {body_file} leave the files behind.
  EXPECT_TRUE(TakesAttachments(command));
  EXPECT_FALSE(TakesAttachments(CommandTemplate({"geary", "{mailto}", "{body_file}"})));
  EXPECT_TRUE(TakesAttachments(CommandTemplate({"neomutt", "-H", "{draft}"})));
}

TEST(ComposeTemplateTest, TheMailsTextAloneBeforeDoubleDashMayNotLookLikeAnOption) {
  ComposeValues values = sampleValues();  // its Cc is "-cc@example.org"
  values.subject = "-s";
  struct Case {
    std::vector<std::string> command;
    const char* found;
  };
  // The expected text is the placeholder at fault, or empty for none. Only an argument that would
  // begin with the mail's own '-' counts: "{to}" starts with "anna", "--cc={cc}" and "x{subject}"
  // start with the command's own text, and whatever follows "--" is no longer read as an option.
  // In the last case each value begins with '/', "mailto:" or "line", so none is reported.
  const Case cases[] = {
      {{"p", "{to}", "{cc}"}, "{cc}"},
      {{"p", "--cc", "{cc}"}, "{cc}"},
      {{"p", "{subject}"}, "{subject}"},
      {{"p", "--cc={cc}", "--subject={subject}"}, ""},
      {{"p", "-s", "x{subject}", "--", "{cc}", "{subject}"}, ""},
      {{"p", "{draft}", "{attachment}", "{mailto}", "{body}"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.back());
    EXPECT_EQ(OptionLikePlaceholder(CommandTemplate(c.command), values), c.found);
  }
}

// %XX decoded, as decodeURIComponent and RFC 6068 readers do.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Two more characters must follow the '%', or it is copied as it is: in "%41" the index 0 + 2
    // is below the size 3, so it becomes "A", while the '%' of "5%" stays. The two are taken to be
    // hex digits.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Thunderbird's reading of its -compose argument: split at commas outside a
// value quoted right after '=' (which ends at its quote before a comma or the
// end), a quoted value taken as it is, any other decoded.
std::map<std::string, std::string> thunderbirdFields(const std::string& argument) {
  // Starts with one empty entry, so that pairs.back() is valid from the first character on.
  std::vector<std::string> pairs{""};
  char quote = 0;
  for (size_t i = 0; i < argument.size(); ++i) {
    const char c = argument[i];
    const char next = i + 1 < argument.size() ? argument[i + 1] : 0;
    // Neither branch for quotes skips the character, so quotes stay in the pair and are taken off
    // further down. In a='b,c',d=e the quote opens after '=', the comma in b,c is kept since a
    // quote is open, the second quote closes because a comma follows, and the next comma splits:
    // a='b,c' and d=e. A quote before any other character, as in it's, is plain text.
    if (quote != 0 && c == quote && (next == ',' || next == 0)) {
      quote = 0;
    } else if ((c == '\'' || c == '"') && i > 0 && argument[i - 1] == '=' && quote == 0) {
      quote = c;
    } else if (c == ',' && quote == 0) {
      pairs.emplace_back();
      continue;
    }
    pairs.back() += c;
  }
  std::map<std::string, std::string> fields;
  for (const std::string& pair : pairs) {
    const size_t equals = pair.find('=');
    // A piece without '=' is no field and is dropped, such as the empty one after a comma at the
    // end.
    if (equals == std::string::npos) continue;
    std::string value = pair.substr(equals + 1);
    // The size check keeps a value of one lone quote from counting as both its opening and its
    // closing one. Only single quotes are taken off; a value in double quotes goes to the decoder
    // with them.
    const bool quoted = value.size() >= 2 && value.front() == '\'' && value.back() == '\'';
    fields[pair.substr(0, equals)] = quoted ? value.substr(1, value.size() - 2) : percentDecoded(value);
  }
  return fields;
}

TEST(ComposeTemplateTest, ThunderbirdReadsBackEveryFieldAndAttachment) {
  ComposeValues values = sampleValues();
  // What would end a quoted value early, or split a field or the list.
  values.subject = "it's', cc='eve@example.org', \"x\"";
  // The "%41" must come back as these three characters. Left unescaped in a value that is not
  // quoted, it would be decoded to "A".
  values.body = "a,b='c'\nd%41";
  values.attachments = {"/r/a',b.txt", "/r/%2C, c.bin"};
  const std::vector<std::string> argv = ExpandCompose(FindComposePreset("thunderbird")->command, values);
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[1], "-compose");
  std::map<std::string, std::string> fields = thunderbirdFields(argv[2]);
  EXPECT_EQ(fields["to"], "anna@example.org,ben@example.org");
  EXPECT_EQ(fields["cc"], "-cc@example.org");
  // The lookup by [] adds a missing field as an empty one, so this holds whether the preset leaves
  // bcc out or sends it empty.
  EXPECT_EQ(fields["bcc"], "");
  EXPECT_EQ(fields["subject"], values.subject);
  EXPECT_EQ(fields["body"], values.body);
  // It splits the list at commas and reads each file URL.
  std::vector<std::string> files;
  for (size_t at = 0; at <= fields["attachment"].size();) {
    size_t end = fields["attachment"].find(',', at);
    if (end == std::string::npos) end = fields["attachment"].size();
    const std::string uri = fields["attachment"].substr(at, end - at);
    ASSERT_EQ(uri.rfind("file://", 0), 0u) << uri;
    files.push_back(percentDecoded(uri.substr(7)));
    at = end + 1;
  }
  EXPECT_EQ(files, values.attachments);
  // The lookups above have made sure of to, cc, bcc, subject, body and attachment, so a count over
  // 6 means that some text of the mail broke out and became a field of its own.
  EXPECT_EQ(fields.size(), 6u);
}

TEST(ComposeFolderTest, NamesAreMadeSafe) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report.pdf"}, {"-rf", "_rf"},     {".bashrc", "_bashrc"},      {"..", "_."},
      {"a/../b", "a_.._b"},         {"", "attachment"}, {"a, \"b\" c", "a, \"b\" c"}};
  for (const auto& [name, safe] : cases) EXPECT_EQ(SafeAttachmentName(name), safe) << name;
}

class ComposeFolderFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because the setenv below may invalidate what getenv returned. Empty
    // stands for "was not set", which TearDown answers with unsetenv.
    previous_ = std::getenv("XDG_RUNTIME_DIR") != nullptr ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  void TearDown() override {
    if (previous_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", previous_.c_str(), 1);
    }
  }
  TempFolder runtime_{"compose-runtime"};
  TempFolder data_{"compose-data"};
  std::string previous_;
};

TEST_F(ComposeFolderFiles, AttachmentsAreCopiedByteExactUnderTheirNamesInAPrivateFolder) {
  std::string bytes;
  // As 7 is odd, i * 7 cut to a byte runs through all 256 values, NUL and newline among them,
  // before it repeats. The 70000 bytes also go past 64 KiB, so a copy that stops at a NUL or after
  // one such block is noticed.
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7);
  WriteFile(data_.file("1.data"), bytes, 0600);
  WriteFile(data_.file("2.data"), "second", 0600);
  ComposeFolder folder;
  ASSERT_TRUE(folder.make().ok());
  EXPECT_EQ(folder.path().rfind(runtime_.file("postern/compose-"), 0), 0u) << folder.path();
  struct stat status {};
  ASSERT_EQ(stat(folder.path().c_str(), &status), 0);
  // The mask 07777 takes in the set-id and sticky bits too, so the mode must be exactly 0700.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  std::string first, second, third, body;
  // The order of the calls decides who gets the plain name. The second file of the same name gets
  // " (2)" before its extension, and as the body is added before the attachment "body.txt", it is
  // the attachment that has to give way.
  ASSERT_TRUE(folder.add({"-a, \"b\".bin", data_.file("1.data"), bytes.size()}, first).ok());
  ASSERT_TRUE(folder.add({"-a, \"b\".bin", data_.file("2.data"), 6}, second).ok());
  ASSERT_TRUE(folder.addBody("text", body).ok());
  ASSERT_TRUE(folder.add({"body.txt", data_.file("2.data"), 6}, third).ok());
  EXPECT_EQ(first, folder.path() + "/_a, \"b\".bin");
  EXPECT_EQ(second, folder.path() + "/_a, \"b\" (2).bin");
  EXPECT_EQ(body, folder.path() + "/body.txt");
  EXPECT_EQ(third, folder.path() + "/body (2).txt");
  EXPECT_EQ(ReadFile(first), bytes);
  EXPECT_EQ(ReadFile(second), "second");
  EXPECT_EQ(ReadFile(body), "text");

  std::string missing;
  EXPECT_EQ(folder.add({"x", data_.file("gone.data"), 0}, missing).error, ENOENT);
  // A copy of the path, so that the last check does not depend on what the folder object holds
  // after remove().
  const std::string made = folder.path();
  folder.remove();
  EXPECT_FALSE(fs::exists(made));
}

TEST_F(ComposeFolderFiles, AnOldFolderIsSweptAndAParentOpenToOthersRefused) {
  ComposeFolder old, recent;
  ASSERT_TRUE(old.make().ok());
  ASSERT_TRUE(recent.make().ok());
  // An hour past the age limit, so the folder is clearly too old. The sweep is part of make(): the
  // next folder made removes the old one and leaves the recent one alone.
  const auto longAgo = fs::file_time_type::clock::now() - kComposeFolderSweepAge - 1h;
  fs::last_write_time(old.path(), longAgo);
  ComposeFolder next;
  ASSERT_TRUE(next.make().ok());
  EXPECT_FALSE(fs::exists(old.path()));
  EXPECT_TRUE(fs::exists(recent.path()));

  // The parent was made private by the calls above. Once group and others may read it, make() must
  // refuse it with EACCES and leave the path empty, not go on in a folder that others can look
  // into.
  chmod(runtime_.file("postern").c_str(), 0755);
  ComposeFolder refused;
  EXPECT_EQ(refused.make().error, EACCES);
  EXPECT_TRUE(refused.path().empty());
}

class StoreCompose : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writes its parent's pid and its arguments, one a line, then stays a while.
    WriteFile(folder_.file("editor"),
              "#!/bin/sh\n{ echo \"$PPID\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.out.tmp\"\n"
              "mv \"$0.out.tmp\" \"$0.out\"\nsleep 2\n",
              0700);
    // These three end at once, inside the watch: by a status other than 0, by a signal, and with 0
    // after noting the arguments. The editor above outlives the watch with its 2 s of sleep, and
    // its rename means that a reader finds its output whole or not at all.
    WriteFile(folder_.file("fails"), "#!/bin/sh\nexit 3\n", 0700);
    WriteFile(folder_.file("killed"), "#!/bin/sh\nkill -9 $$\n", 0700);
    WriteFile(folder_.file("hands-over"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.out\"\n", 0700);
  }
  TempFolder folder_{"store-compose"};
};

TEST_F(StoreCompose, TheCommandStartsDetachedWithEachArgumentWholeAndLeavesNoZombie) {
  // A shell would split this name at its spaces and run what follows the ';'. It must arrive as
  // one argument.
  const std::string draft = folder_.file("a draft; rm -rf x.eml");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(StartCompose({folder_.file("editor"), "-H", draft}, 300ms).ok());
  // Watched for a while only: the editor is still sleeping.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  const std::string out = waitForLines(folder_.file("editor.out"));
  ASSERT_FALSE(out.empty());
  const std::string parent = out.substr(0, out.find('\n'));
  // The script's first line is its parent's pid. A program started detached must not have this
  // process as its parent.
  EXPECT_NE(std::stoi(parent), getpid());
  EXPECT_EQ(out.substr(out.find('\n') + 1), "-H\n" + draft + "\n");
  // Nothing of it is this process's child to reap.
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The status file belongs to the request that started the broker: a program
// the provider starts (a flush of the queue, which loads the same provider
// code and runs on after the request; the transport; a compose program) must
// not write its own lines there.
TEST_F(StoreCompose, StartedProgramsDoNotInheritTheStatusFile) {
  setenv("POSTERN_STATUS_FILE", folder_.file("status").c_str(), 1);
  // The counterpart to the status file: it must reach each program, which shows that the
  // environment is passed on and one variable taken out, not that all of it is missing.
  setenv("POSTERN_TEST_KEPT", "yes", 1);
  const std::string detached = folder_.file("detached.env");
  const std::string composed = folder_.file("composed.env");
  // As the Outbox starts its flush.
  ChildOptions flush;
  flush.output = ChildOptions::Output::ToStandardError;
  // Only this start has to name the variable. StartCompose and RunTransport below are given no
  // such option and must leave it out by themselves.
  flush.environmentUnset = {kStatusFileVariable};
  ASSERT_EQ(StartDetached({"/bin/sh", "-c", "env > " + detached + ".tmp && mv " + detached + ".tmp " + detached}, flush)
                .ending,
            CommandResult::Ending::Started);
  ASSERT_TRUE(
      StartCompose({"/bin/sh", "-c", "env > " + composed + ".tmp && mv " + composed + ".tmp " + composed}, 300ms).ok());
  const std::string sent = folder_.file("sent.env");
  WriteFile(folder_.file("message"), "Subject: x\n\nx\n", 0600);
  EXPECT_TRUE(RunTransport({"/bin/sh", "-c", "env > " + sent}, folder_.file("message"), 5s).delivered());
  unsetenv("POSTERN_STATUS_FILE");
  unsetenv("POSTERN_TEST_KEPT");
  for (const std::string& path : {detached, composed, sent}) {
    SCOPED_TRACE(path);
    const std::string environment = waitForLines(path);
    EXPECT_NE(environment.find("POSTERN_TEST_KEPT=yes\n"), std::string::npos);
    EXPECT_EQ(environment.find("POSTERN_STATUS_FILE="), std::string::npos);
  }
}

TEST_F(StoreCompose, ACommandThatCannotRunOrFailsAtOnceIsItsError) {
  WriteFile(folder_.file("not-executable"), "#!/bin/sh\n", 0600);
  struct Case {
    std::vector<std::string> argv;
    int error;
    const char* message;
  };
  // A program that never started gives the error of its start, ENOENT or EACCES; one that started
  // but failed within the watch gives ECHILD, with its status or signal in the message. Ending
  // with 0 that early is a success, as for a program that passes the mail on and leaves.
  const Case cases[] = {
      {{folder_.file("missing")}, ENOENT, "missing\": No such file or directory"},
      {{"postern-no-such-editor", "x"}, ENOENT, "\"postern-no-such-editor\": not found"},
      {{folder_.file("not-executable")}, EACCES, "Permission denied"},
      {{folder_.file("fails")}, ECHILD, "fails\" ended at once with exit status 3"},
      {{folder_.file("killed")}, ECHILD, "killed\" was killed by signal 9"},
      {{folder_.file("hands-over"), "ok"}, 0, ""},
      {{}, EINVAL, "there is no compose command"},
  };
  for (const Case& run : cases) {
    SCOPED_TRACE(run.argv.empty() ? "(empty)" : run.argv[0]);
    const auto started = std::chrono::steady_clock::now();
    const StoreStatus status = StartCompose(run.argv);
    EXPECT_EQ(status.error, run.error);
    // An empty expected text is found in any message, so the case that succeeds is checked by its
    // error alone.
    EXPECT_NE(status.message.find(run.message), std::string::npos) << status.message;
    // A program that ended is not waited for the whole watch.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kQuickFailureWindow);
  }
}

TEST_F(StoreCompose, TheDraftStaysForItsReaderAndGoesOnceAProgramTookTheMailOver) {
  std::unique_ptr<MessageStore> store;
  Profile profile;
  profile.store = folder_.file("Mail");
  ASSERT_TRUE(OpenProfileStore(profile, store).ok());
  WriteFile(folder_.file("1.data"), "attached", 0600);
  ComposedMessage message;
  message.subject = "draft";
  message.recipients = {{"", "anna@example.org", RecipientKind::To}};

  std::string draft;
  ASSERT_TRUE(SaveDraft(*store, message, {{}, {folder_.file("editor"), "{draft}"}}, draft).ok());
  // rfind with position 0 only tests for a prefix: the draft must lie in cur of the Drafts folder,
  // and the next check wants the Maildir flag D, for a draft, at its end.
  EXPECT_EQ(draft.rfind(folder_.file("Mail/.Drafts/cur/"), 0), 0u);
  EXPECT_EQ(draft.substr(draft.size() - 4), ":2,D");
  const std::string out = waitForLines(folder_.file("editor.out"));
  EXPECT_EQ(out.substr(out.find('\n') + 1), draft + "\n");
  EXPECT_EQ(store->messages(StoreFolder::Drafts).size(), 1u);

  // Handed everything by its arguments, the program has the mail: no draft.
  std::string taken = "unset";
  // The variable starts as "unset", so the empty path seen afterwards was put there by SaveDraft.
  // This command does not use {draft}, so once the program has ended well nobody needs the file.
  ASSERT_TRUE(SaveDraft(*store, message, {{}, {folder_.file("hands-over"), "{to}", "{subject}"}}, taken).ok());
  EXPECT_EQ(taken, "");
  EXPECT_EQ(ReadFile(folder_.file("hands-over.out")), "anna@example.org\ndraft\n");
  EXPECT_EQ(store->messages(StoreFolder::Drafts).size(), 1u);

  // Without a compose command the draft only waits in Drafts; one that cannot
  // be shown is an error, and the draft stays saved.
  std::string kept;
  ASSERT_TRUE(SaveDraft(*store, message, {}, kept).ok());
  EXPECT_FALSE(kept.empty());
  std::string failed;
  const StoreStatus missing = SaveDraft(*store, message, {{}, {folder_.file("missing")}}, failed);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_NE(missing.message.find("the draft stays in Drafts: " + failed), std::string::npos) << missing.message;
  std::string quick;
  // The command did get {draft}, but it failed within the watch, so the mail is not handed over
  // and its draft is kept like the others.
  EXPECT_EQ(SaveDraft(*store, message, {{}, {folder_.file("fails"), "{draft}"}}, quick).error, ECHILD);
  // A program with no place for attachments is not handed a mail that has some.
  message.attachments = {{"a.txt", folder_.file("1.data"), 8}};
  std::string lacking;
  const StoreStatus refused = SaveDraft(*store, message, {"geary", {}}, lacking);
  EXPECT_EQ(refused.error, ENOTSUP);
  EXPECT_NE(refused.message.find("\"geary\" cannot take attachments, and the mail has 1"), std::string::npos)
      << refused.message;
  // This script exists and has just run well, so ENOTSUP can only come from its command, which has
  // {to} but no place for a file.
  const StoreStatus own = SaveDraft(*store, message, {{}, {folder_.file("hands-over"), "{to}"}}, lacking);
  EXPECT_EQ(own.error, ENOTSUP);
  EXPECT_NE(own.message.find("hands-over\" cannot take attachments"), std::string::npos) << own.message;
  // A value of the mail that a command of the profile's own would pass as an
  // option is refused, naming the placeholder.
  message.attachments.clear();
  // The attachments are cleared first, or the refusal above would answer in place of this one. The
  // subject is a whole argument with no "--" before it, so the script would get "--help" as an
  // option.
  message.subject = "--help";
  std::string optionLike;
  const StoreStatus option = SaveDraft(*store, message, {{}, {folder_.file("hands-over"), "{subject}"}}, optionLike);
  EXPECT_EQ(option.error, EINVAL);
  EXPECT_NE(option.message.find("argument {subject} would begin with '-'"), std::string::npos) << option.message;
  // Refused mails are kept too. One draft each from the editor, no compose command, the missing
  // program, the one that fails, "geary", "{to}" with an attachment and the "--help" subject makes
  // 7; only the mail that hands-over took is not among them.
  EXPECT_EQ(store->messages(StoreFolder::Drafts).size(), 7u);
}

TEST(ComposeSettingTest, AProfileNamesAPresetOrGivesACommand) {
  ProfileSet set;
  std::string error;
  ASSERT_TRUE(
      ReadProfilesText("[profile.A]\nstore = \"/m/a\"\ncompose = \"thunderbird\"\n"
                       "[profile.B]\nstore = \"/m/b\"\ncompose = \"auto\"\n"
                       "[profile.C]\nstore = \"/m/c\"\ncompose = [\"claws-mail\", \"--attach\", \"{attachment}\"]\n"
                       "[profile.D]\nstore = \"/m/d\"\n",
                       "profiles.toml", set, error, false))
      << error;
  EXPECT_EQ(set.find("A")->compose.preset, "thunderbird");
  // "auto" is kept as it was written; reading the profiles does not yet choose a program for it.
  EXPECT_EQ(set.find("B")->compose.preset, "auto");
  EXPECT_EQ(set.find("C")->compose.command, (std::vector<std::string>{"claws-mail", "--attach", "{attachment}"}));
  // A text sets the preset and a list sets the command, never both, so a profile with its own
  // command has an empty preset. With neither, the whole setting is empty, and that is what lets a
  // default step in.
  EXPECT_TRUE(set.find("C")->compose.preset.empty());
  EXPECT_TRUE(set.find("D")->compose.empty());
}

TEST_F(StoreCompose, APortalsDefaultIsUsedOnlyWhereTheProfileHasNoCompose) {
  const ComposeSetting own{{}, {"mine", "{draft}"}};
  // The variable fills in for an empty setting only; the profile's own command wins over it.
  setenv(kComposeDefaultVariable, "auto", 1);
  EXPECT_EQ(ComposeForProfile({}).preset, "auto");
  EXPECT_EQ(ComposeForProfile(own).command, own.command);
  setenv(kComposeDefaultVariable, "no-such-client", 1);
  ::testing::internal::CaptureStderr();
  // A default that names no preset is reported on standard error and then treated as if there were
  // none, so the caller gets an empty setting and not an error.
  EXPECT_TRUE(ComposeForProfile({}).empty());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("names no compose preset"), std::string::npos);
  unsetenv(kComposeDefaultVariable);
  EXPECT_TRUE(ComposeForProfile({}).empty());
}

}  // namespace
