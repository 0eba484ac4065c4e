/*
 * Checks how profiles are read from a TOML file and what stands in for them when there is no file.
 * The fixture points HOME at a temporary folder, so "~/" paths, the stores made for them and the
 * configuration file stay inside it. Tests write profile text to that file and then call
 * ReadProfilesFile, which takes a path and hands back an error text, or LoadProfiles, which finds
 * the path through the environment and prints its error. The environment belongs to the whole
 * process, so scope-bound objects change it and put the old values back.
 */
#include "provider/profile/Profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace {

using postern::provider::LoadProfiles;
using postern::provider::ProfileSet;
using postern::provider::ReadProfilesFile;
using postern::testing::TempFolder;

// The stream is a temporary: it is flushed and closed at the end of the statement, so a reader
// called next sees the whole text. An existing file is truncated and rewritten in place, and
// binary mode keeps the bytes exactly as given.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Sets (or, with nullopt, unsets) a variable for the test's duration.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before the change below, because setenv and unsetenv may invalidate
    // the pointer getenv returned.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Guards on the same variable may nest: they are destroyed in reverse order, so each puts back
  // what it found.
  ~ScopedVariable() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  // Empty means the variable was not set at all, which differs from being set to an empty string:
  // the destructor then unsets it.
  std::optional<std::string> previous_;
};

// Member order matters: config_ and home_ are built from folder_, so it must come first.
// Destruction runs the other way, so HOME is restored before the folder object goes.
class StoreProfiles : public ::testing::Test {
 protected:
  TempFolder folder_{"store-profiles"};
  std::string config_ = folder_.file("profiles.toml");
  ScopedVariable home_{"HOME", folder_.path()};
};

// A full profile beside a minimal one shows both how values are converted and what absent keys
// leave behind.
TEST_F(StoreProfiles, TheDesignsExampleReadsWithEveryValueInFileOrder) {
  writeFile(config_, R"(default = "Work"                      # the default profile

[profile.Work]
store = "~/Mail/work"
contacts = "~/.contacts/work"
from = "Jane Doe <jane@example.org>"
max_submit_kb = 20480
send = ["/usr/sbin/sendmail", "-t", "-oi"]
compose = ["neomutt", "-H", "{draft}"]
dialog = ["postern-dialog"]

[profile.Home]
store = "~/Mail/home"
)");
  ProfileSet set;
  std::string error;
  ASSERT_TRUE(ReadProfilesFile(config_, set, error)) << error;
  EXPECT_EQ(set.source, config_);
  ASSERT_EQ(set.profiles.size(), 2u);
  EXPECT_EQ(set.profiles[0].name, "Work");
  EXPECT_EQ(set.profiles[1].name, "Home");
  const auto& work = set.defaultProfile();
  EXPECT_EQ(work.name, "Work");
  // The "~" is replaced by HOME, so "~/Mail/work" becomes the temporary folder's path plus
  // "/Mail/work".
  EXPECT_EQ(work.store, folder_.path() + "/Mail/work");
  EXPECT_EQ(work.contacts, folder_.path() + "/.contacts/work");
  EXPECT_EQ(work.from, "Jane Doe <jane@example.org>");
  EXPECT_EQ(work.maxSubmitKb, 20480u);
  EXPECT_EQ(work.send, (std::vector<std::string>{"/usr/sbin/sendmail", "-t", "-oi"}));
  // Reading leaves the "{draft}" placeholder as it is written.
  EXPECT_EQ(work.compose.command, (std::vector<std::string>{"neomutt", "-H", "{draft}"}));
  EXPECT_EQ(work.dialog, (std::vector<std::string>{"postern-dialog"}));
  const auto* home = set.find("Home");
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(home->contacts.empty());
  EXPECT_TRUE(home->send.empty());
  // An absent limit reads as 0, just as absent lists and paths read as empty.
  EXPECT_EQ(home->maxSubmitKb, 0u);
  // Store roots are made, the user's alone.
  struct stat status {};
  ASSERT_EQ(stat(home->store.c_str(), &status), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be 0700
  // exactly.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // Names are matched with their case, and a name not found gives null rather than the default
  // profile.
  EXPECT_EQ(set.find("home"), nullptr);
}

TEST_F(StoreProfiles, WithoutDefaultTheFirstProfileOfTheFileIsTheDefault) {
  // Zeta stands before Alpha so that choosing by sorted name would give the wrong default.
  writeFile(config_, "[profile.Zeta]\nstore = \"" + folder_.file("zeta") + "\"\n[profile.Alpha]\nstore = \"~/\"\n");
  // Alpha's store is the home folder itself. The fixture's folder already holds profiles.toml and
  // would be refused as a non-empty folder that is no Maildir, so an empty one is made for this
  // test.
  mkdir(folder_.file("home").c_str(), 0700);
  ScopedVariable home("HOME", folder_.file("home"));
  ProfileSet set;
  std::string error;
  ASSERT_TRUE(ReadProfilesFile(config_, set, error)) << error;
  EXPECT_EQ(set.defaultName, "Zeta");
  // The slash at the end of "~/" is dropped: the store is the home folder's plain path.
  EXPECT_EQ(set.find("Alpha")->store, folder_.file("home"));
}

// The whole message is compared, so a change of wording, in the parser's own messages too, needs a
// change here.
TEST_F(StoreProfiles, ABadFileIsAnErrorNamingFileLineAndFault) {
  // A regular file where stores are expected: "~/plain/Mail" then fails because a parent is no
  // directory, and "~/plain" because it is no folder itself.
  writeFile(folder_.file("plain"), "");
  struct Case {
    const char* text;
    std::string message;  // after "FILE:"
  };
  // Lines count from 1 and include blank ones, so a "from" after an empty third line is reported
  // at 4. A missing "store" is reported at its table's header. A file with no profile has no line
  // to blame, so that message begins with a space right after "FILE:". The highest max_submit_kb,
  // 2097151 KiB, is one KiB short of 2 GiB.
  const Case cases[] = {
      {"[profile.Work\nstore = \"~/m\"\n", "1: Error while parsing table header: expected ']', saw '\\n'"},
      {"[profile.Work]\nstore = \"~/m\"\nstore = \"~/n\"\n",
       "3: Error while parsing key-value pair: cannot redefine existing string 'store'"},
      {"[profile.Work]\nstore = \"~/m\"\nstor = \"~/n\"\n", "3: unknown key \"stor\" in [profile.Work]"},
      {"defaults = \"Work\"\n[profile.Work]\nstore = \"~/m\"\n", "1: unknown key \"defaults\""},
      {"[profile.Work]\nstore = 5\n", "2: \"store\" of [profile.Work] must be a string, not an integer"},
      {"[profile.Work]\nstore = \"~/m\"\nmax_submit_kb = \"20\"\n",
       "3: \"max_submit_kb\" of [profile.Work] must be an integer, not a string"},
      {"[profile.Work]\nstore = \"~/m\"\nmax_submit_kb = -1\n",
       "3: \"max_submit_kb\" of [profile.Work] must be between 0 and 2097151 (KiB)"},
      {"[profile.Work]\nstore = \"~/m\"\nmax_submit_kb = 4194304\n",
       "3: \"max_submit_kb\" of [profile.Work] must be between 0 and 2097151 (KiB)"},
      {"[profile.Work]\nstore = \"~/m\"\nsend_timeout = \"30\"\n",
       "3: \"send_timeout\" of [profile.Work] must be an integer, not a string"},
      {"[profile.Work]\nstore = \"~/m\"\nsend_timeout = 86401\n",
       "3: \"send_timeout\" of [profile.Work] must be between 0 and 86400 (seconds)"},
      {"[profile.Work]\nstore = \"~/m\"\nsend = \"/usr/sbin/sendmail -t\"\n",
       "3: \"send\" of [profile.Work] must be an array of strings, not a string"},
      {"[profile.Work]\nstore = \"~/m\"\nsend = [\"/usr/sbin/sendmail\", 1]\n",
       "3: \"send\" of [profile.Work]'s elements must be a string, not an integer"},
      {"[profile.Work]\nstore = \"~/m\"\ncompose = []\n",
       "3: \"compose\" of [profile.Work] must name a program as its first element"},
      {"[profile.Work]\nstore = \"~/m\"\ncompose = \"pine\"\n",
       "3: \"compose\" of [profile.Work] names no preset: \"pine\" (presets: \"auto\", \"thunderbird\", \"evolution\", "
       "\"kmail\", \"claws-mail\", \"sylpheed\", \"geary\", \"neomutt\", \"mutt\", \"aerc\", \"xdg-email\")"},
      {"[profile.Work]\nstore = \"~/m\"\ncompose = 5\n",
       "3: \"compose\" of [profile.Work] must be an array of strings, not an integer"},
      {"[profile.Work]\nstore = \"~/m\"\ndialog = [\"a\\u0000b\"]\n",
       "3: \"dialog\" of [profile.Work]'s elements must not contain a NUL character"},
      {"[profile.Work]\nstore = \"Mail\"\n",
       "2: \"store\" of [profile.Work] must be an absolute path or begin with \"~/\""},
      {"[profile.Work]\nstore = \"~root/Mail\"\n",
       "2: \"store\" of [profile.Work] must be an absolute path or begin with \"~/\""},
      {"[profile.Work]\ncontacts = \"~/c.vcf\"\n", "1: [profile.Work] has no \"store\""},
      {"default = \"Wrok\"\n[profile.Work]\nstore = \"~/m\"\n", "1: \"default\" names no profile: \"Wrok\""},
      {"default = 1\n[profile.Work]\nstore = \"~/m\"\n", "1: \"default\" must be a string, not an integer"},
      {"profile = 1\n", "1: \"profile\" must be a table of profiles, not an integer"},
      {"[profile]\nWork = \"~/m\"\n", "2: profile \"Work\" must be a table, not a string"},
      {"default = \"Work\"\n", " no profile: add a [profile.NAME] table"},
      {"[profile.Work]\nstore = \"~/plain/Mail\"\n", "2: the store of [profile.Work] \"" + folder_.path() +
                                                         "/plain/Mail\" cannot be made: \"" + folder_.path() +
                                                         "/plain/Mail\": Not a directory"},
      {"[profile.Work]\nstore = \"~/plain\"\n",
       "2: the store of [profile.Work] \"" + folder_.path() + "/plain\" is not a folder"},
      // The home folder holds this file, at least.
      {"[profile.Work]\nstore = \"~\"\n", "2: the store of [profile.Work] \"" + folder_.path() +
                                              "\" is not a Maildir (it has no cur/, new/ and tmp/) and holds other "
                                              "files: name an empty or new folder for the store"},
      {"[profile.Work]\nstore = \"~/m\"\n\xC3\xA9 = 1\n",
       "3: Error while parsing root table: expected keys, tables, whitespace or comments, saw '\xC3\xA9'"},
      {"[profile.Work]\nstore = \"~/m\" \xEF\xBB\xAF\n",
       "2: Error while parsing key-value pair: expected a comment or whitespace, saw '\xEF\xBB\xAF'"},
      {"[profile.Work]\nstore = \"~/m\"\nmax_submit_kb = 9W\"\xC3\xA9\"\n",
       "3: Error while parsing decimal integer: expected digit, saw 'W'"},
      {"[profile.Work]\nstore = \"~/m\"\nfrom = \"\"\"a\\\xC3\xA9\"\"\"\n",
       "3: Error while parsing string: unknown escape sequence '\\\xC3\xA9'"},
      {"[profile.Work]\nstore = \"~/m\"\nfrom = \"\xF3\xB0\x80\x80\"\n",
       "3: a character of the private use planes 15 and 16"},
      {"[profile.Work]\nstore = \"~/m\"\nfrom = \"Jane <jane@example.org>\\r\\nBcc: x@example.net\"\n",
       "3: \"from\" of [profile.Work] must not contain a control character"},
      {"[profile.Work]\nstore = \"~/m\"\nfrom = \"root\\u0085@example.org\"\n",
       "3: \"from\" of [profile.Work] must not contain a control character"},
      {"[profile.Work]\nstore = \"~/m\"\nfrom = \"Jane\"\n",
       "3: \"from\" of [profile.Work] must be a mail address (\"Name <a@b>\" or \"a@b\"), not \"Jane\""},
      {"[profile.Work]\nstore = \"~/m\"\n\nfrom = \"Jane <jane>\"\n",
       "4: \"from\" of [profile.Work] must be a mail address (\"Name <a@b>\" or \"a@b\"), not \"Jane <jane>\""},
      {"[profile.Work]\nstore = \"~/m\"\nfrom = \"jane@example.org, ben@example.org\"\n",
       "3: \"from\" of [profile.Work] must be a mail address (\"Name <a@b>\" or \"a@b\"), not "
       "\"jane@example.org, ben@example.org\""},
      {"[profile.Work]\nstore = \"~/m\"\nfrom = \"\"\n",
       "3: \"from\" of [profile.Work] must be a mail address (\"Name <a@b>\" or \"a@b\"), not \"\""},
  };
  for (const Case& fault : cases) {
    SCOPED_TRACE(fault.text);
    writeFile(config_, fault.text);
    ProfileSet set;
    // A marker that shows a failed read leaves the caller's set as it was; it is checked after the
    // call.
    set.defaultName = "untouched";
    std::string error;
    EXPECT_FALSE(ReadProfilesFile(config_, set, error));
    EXPECT_EQ(error, config_ + ":" + fault.message);
    EXPECT_EQ(set.defaultName, "untouched");
  }
}

// The parser recurses once per part of a dotted key or header: files that would
// take it deep are refused before it runs, while dots in strings, comments and
// multi-line strings count for nothing.
TEST_F(StoreProfiles, DeepKeysAndLongLinesAreRefusedBeforeTheParser) {
  const std::string head = "[profile.Work]\nstore = \"~/m\"\n";
  std::string deepKey;
  // This gives 400001 parts on a line that is also far longer than 4096 bytes; the error expected
  // is the one about dots.
  for (int i = 0; i < 400000; ++i) deepKey += "a.";
  deepKey += "a = 1\n";
  std::string deepHeader = "[a";
  // With the first "a" this makes 66 parts, just past the limit of 64.
  for (int i = 0; i < 65; ++i) deepHeader += ".a";
  deepHeader += "]\n";
  // A run of 100 dots would break the limit of 64 if it were counted, so the cases that read prove
  // that dots in strings and comments are skipped.
  std::string dots(100, '.');
  const std::string tooMany = "more than 64 dotted parts in one line; no profile needs so many";
  // The long lines come to 4109 bytes with the key and quotes, once with a line end and once as
  // the unfinished last line. In the first "send" case an escaped quote sits between the dots:
  // taking it for the string's end would leave the second run outside.
  struct Case {
    std::string text;
    std::string message;  // after "FILE:"; empty: read
  } cases[] = {
      {head + deepKey, "3: " + tooMany},
      {head + deepHeader, "3: " + tooMany},
      {head + "from = \"" + std::string(4100, 'x') + "\"\n", "3: a line longer than 4096 bytes; no profile needs one"},
      {head + "from = \"" + std::string(4100, 'x') + "\"", "3: a line longer than 4096 bytes; no profile needs one"},
      {head + "send = [\"a" + dots + "\\\"" + dots + "\"] # " + dots + "\n", ""},
      {head + "send = ['" + dots + "', \"\"\"\n" + dots + "\n\"\"\", '''" + dots + "\n" + dots + "''']\n", ""},
      {head + "[profile.Home]\nstore = \"~/h\"\n", ""},
  };
  for (const Case& c : cases) {
    // The trace is cut because the deep key alone is about 800 kB.
    SCOPED_TRACE(c.text.substr(0, 200));
    writeFile(config_, c.text);
    ProfileSet set;
    std::string error;
    EXPECT_EQ(ReadProfilesFile(config_, set, error), c.message.empty()) << error;
    if (!c.message.empty()) {
      EXPECT_EQ(error, config_ + ":" + c.message);
    }
  }
}

TEST_F(StoreProfiles, TextBeyondAsciiReadsInStringsAndComments) {
  // Non-ASCII bytes stand in comments, a quoted table name and each kind of string, one-line and
  // multi-line, basic and literal.
  writeFile(config_,
            "# Jos\xC3\xA9's profiles \xE2\x80\x94 \xEF\xBB\xAF\n"
            "[profile.\"\xC3\xA9t\xC3\xA9\"]\n"
            "store = '~/M\xC3\xA4il' # \xC3\xA9\n"
            "from = \"\"\"\"Jos\xC3\xA9\" \\\n   \xC3\x89mile <j@example.org>\"\"\"\n"
            "send = ['''\xEF\xBB\xAF''', \"\\\"\xC3\xA9\"]\n");
  ProfileSet set;
  std::string error;
  ASSERT_TRUE(ReadProfilesFile(config_, set, error)) << error;
  ASSERT_EQ(set.profiles.size(), 1u);
  EXPECT_EQ(set.profiles[0].name, "\xC3\xA9t\xC3\xA9");
  // A literal string in single quotes has its "~/" expanded like any other.
  EXPECT_EQ(set.profiles[0].store, folder_.path() + "/M\xC3\xA4il");
  // Of the four opening quotes three open the string and the fourth belongs to the text. The
  // backslash at the line's end removes the line break and the spaces that follow, leaving the
  // single space before it.
  EXPECT_EQ(set.profiles[0].from, "\"Jos\xC3\xA9\" \xC3\x89mile <j@example.org>");
  EXPECT_EQ(set.profiles[0].send, (std::vector<std::string>{"\xEF\xBB\xAF", "\"\xC3\xA9"}));
}

TEST_F(StoreProfiles, AFileThatCannotBeReadIsAnError) {
  ProfileSet set;
  std::string error;
  // The path given is the folder itself. Nothing was parsed, so the message carries no line
  // number.
  EXPECT_FALSE(ReadProfilesFile(folder_.path(), set, error));
  EXPECT_EQ(error, folder_.path() + ": cannot be read: it is a folder");
}

TEST_F(StoreProfiles, LoadingUsesTheEmbeddedProfileOnlyWhenThereIsNoFile) {
  // The variable names a file that does not exist yet; that counts as no file, not as an error.
  ScopedVariable config("POSTERN_CONFIG", config_);
  ScopedVariable data("XDG_DATA_HOME", folder_.file("data"));
  ProfileSet set;
  ASSERT_TRUE(LoadProfiles(set));
  ASSERT_EQ(set.profiles.size(), 1u);
  EXPECT_EQ(set.defaultName, "Postern");
  // An empty source tells the embedded profile from one read from a file.
  EXPECT_TRUE(set.source.empty());
  EXPECT_EQ(set.defaultProfile().store, folder_.file("data") + "/postern/Mail");
  EXPECT_TRUE(set.defaultProfile().contacts.empty());
  EXPECT_TRUE(set.defaultProfile().send.empty());
  // It composes through the desktop's mail program.
  EXPECT_EQ(set.defaultProfile().compose.preset, "auto");
  // A preset is kept by name and leaves the command empty, whereas an array in the file fills the
  // command.
  EXPECT_TRUE(set.defaultProfile().compose.command.empty());
  EXPECT_TRUE(set.defaultProfile().dialog.empty());

  // Now the file exists but is bad: loading must fail and say why, not fall back to the embedded
  // profile.
  writeFile(config_, "[profile.Work]\nstore = 5\n");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadProfiles(set));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "postern: " + config_ + ":2: \"store\" of [profile.Work] must be a string, not an integer\n");
}

TEST_F(StoreProfiles, EveryLoadSeesTheFileAsItIsNow) {
  ScopedVariable config("POSTERN_CONFIG", config_);
  // Writes the text and loads it into a fresh set, so no earlier result can show through. A failed
  // load gives "failed", which matches no profile name used here.
  const auto defaultOf = [](const std::string& text, const std::string& path) {
    writeFile(path, text);
    ProfileSet set;
    return LoadProfiles(set) ? set.defaultName : std::string("failed");
  };
  // Read twice unchanged, rewritten in place with the same size, replaced by
  // another file, made bad: each load answers as the file stands.
  EXPECT_EQ(defaultOf("default = \"A\"\n[profile.A]\nstore = \"~/a\"\n", config_), "A");
  // A file left alone for a while may be kept for the next load.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ProfileSet again;
  ASSERT_TRUE(LoadProfiles(again));
  EXPECT_EQ(again.defaultName, "A");
  // Loading again with nothing changed must give the same answer, whether or not the file was
  // kept.
  ASSERT_TRUE(LoadProfiles(again));
  EXPECT_EQ(again.defaultName, "A");
  // This text has the same length as the one before and goes into the same file, so neither path
  // nor size betrays the change.
  EXPECT_EQ(defaultOf("default = \"B\"\n[profile.B]\nstore = \"~/b\"\n", config_), "B");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_TRUE(LoadProfiles(again));
  EXPECT_EQ(again.defaultName, "B");
  // The new file lies in the same folder, so the rename stays within one file system and replaces
  // the old file in one step.
  const std::string other = config_ + ".new";
  writeFile(other, "default = \"C\"\n[profile.C]\nstore = \"~/c\"\n");
  ASSERT_EQ(rename(other.c_str(), config_.c_str()), 0);
  ProfileSet set;
  ASSERT_TRUE(LoadProfiles(set));
  EXPECT_EQ(set.defaultName, "C");
  ASSERT_TRUE(LoadProfiles(set));
  EXPECT_EQ(set.defaultName, "C");
  EXPECT_EQ(set.source, config_);
  ::testing::internal::CaptureStderr();
  // The message on standard error is captured and dropped, since only the failure matters here.
  EXPECT_EQ(defaultOf("[profile.C]\nstore = 5\n", config_), "failed");
  ::testing::internal::GetCapturedStderr();
}

// The paths are tried from the most specific down: POSTERN_CONFIG names the file itself,
// XDG_CONFIG_HOME the folder above postern/, and HOME serves with .config when both are unset.
TEST_F(StoreProfiles, TheConfigurationIsFoundThroughTheEnvironment) {
  // Cleared first, or a value from the surrounding environment would answer in place of the
  // variables under test.
  ScopedVariable config("POSTERN_CONFIG", std::nullopt);
  {
    ScopedVariable xdg("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(postern::provider::ProfilesPath(), "/xdg/postern/profiles.toml");
  }
  ScopedVariable xdg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(postern::provider::ProfilesPath(), folder_.path() + "/.config/postern/profiles.toml");
  // A second guard on the same variable: it finds it unset, and on leaving unsets it before the
  // outer guard restores the original.
  ScopedVariable explicitConfig("POSTERN_CONFIG", "/etc/p.toml");
  EXPECT_EQ(postern::provider::ProfilesPath(), "/etc/p.toml");
}

TEST_F(StoreProfiles, TheEmbeddedProfileTakesContactsThatExist) {
  // Without this variable the data folder is .local/share under HOME.
  ScopedVariable data("XDG_DATA_HOME", std::nullopt);
  // mkdir makes one level at a time, so the parents must come first.
  mkdir(folder_.file(".local").c_str(), 0700);
  mkdir(folder_.file(".local/share").c_str(), 0700);
  mkdir(folder_.file(".local/share/postern").c_str(), 0700);
  // An empty file is enough: contacts are taken because the file exists, whatever it holds.
  writeFile(folder_.file(".local/share/postern/contacts.vcf"), "");
  ProfileSet set = postern::provider::EmbeddedProfiles();
  EXPECT_EQ(set.defaultProfile().contacts, folder_.path() + "/.local/share/postern/contacts.vcf");
}

}  // namespace
