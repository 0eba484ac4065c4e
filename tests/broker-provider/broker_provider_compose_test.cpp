// A non-silent SendMail through postern-broker and the real provider, shown in
// the desktop's mail program: for each preset, a stand-in program of that
// name, a desktop file and mimeapps.list in the user's own XDG folders, and
// the exact argument vector the program was started with; the attachments it
// was handed are the broker's bytes, byte for byte. And one real mail program,
// Sylpheed, under Xvfb: its compose window, and the draft it saves from it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/broker-provider/ProviderBroker.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using namespace postern::testing;

constexpr char kShowFormFailed[] = "SendMailResponse?error=-2147467259&";  // MAPI_E_CALL_FAILED

// The texts of the request and what they are percent-encoded.
const std::string kSubject =
    "Gr\xC3\xBC\xC3\x9F"
    "e, \"Anna\" & 'Ben'";
const std::string kSubjectEncoded = "Gr%C3%BC%C3%9Fe%2C%20%22Anna%22%20%26%20%27Ben%27";
const std::string kBody = "Hello, \"all\",\nit's done.";
const std::string kBodyMailto = "Hello%2C%20%22all%22%2C%0D%0Ait%27s%20done.";
const std::string kBodyEncoded = "Hello%2C%20%22all%22%2C%0Ait%27s%20done.";
const std::string kFirst = "Q1, \"draft\" notes.txt";
const std::string kFirstEncoded = "Q1%2C%20%22draft%22%20notes.txt";
const std::string kSecond = "it's a, b.bin";
const std::string kSecondEncoded = "it%27s%20a%2C%20b.bin";
const std::string kMailto =
    "mailto:anna@example.org?cc=ben@example.org&bcc=carl@example.org&subject=" + kSubjectEncoded +
    "&body=" + kBodyMailto;

// Each placeholder word of an expected argument, replaced by the run's value.
std::string filledIn(std::string text, const std::string& folder, const std::string& draft) {
  std::string encoded;
  for (char c : folder) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  const std::pair<std::string, std::string> words[] = {
      {"@FOLDER@", folder}, {"@ENCODED@", encoded}, {"@DRAFT@", draft}};
  for (const auto& [word, value] : words) {
    for (size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), value);
  }
  return text;
}

struct PresetCase {
  const char* name;
  // The desktop file's Exec program; the stand-in that records is `recorder`.
  const char* program;
  const char* recorder;
  bool terminal;
  // False: the mail with attachments is refused, and the expected vector is
  // that of the same mail without them.
  bool takesAttachments;
  std::vector<std::string> argv;  // after the program itself
};

const std::vector<PresetCase>& presetCases() {
  static const std::vector<PresetCase> cases = {
      {"thunderbird",
       "thunderbird",
       "thunderbird",
       false,
       true,
       {"-compose", "to=anna%40example.org,cc=ben%40example.org,bcc=carl%40example.org,subject=" + kSubjectEncoded +
                        ",body=" + kBodyEncoded +
                        ",attachment=file%3A%2F%2F@ENCODED@%2FQ1%252C%2520%2522draft%2522%2520notes.txt%2C"
                        "file%3A%2F%2F@ENCODED@%2Fit%2527s%2520a%252C%2520b.bin"}},
      {"evolution",
       "evolution",
       "evolution",
       false,
       true,
       {kMailto + "&attach=@FOLDER@/" + kFirstEncoded + "&attach=@FOLDER@/" + kSecondEncoded}},
      {"kmail",
       "kmail",
       "kmail",
       false,
       true,
       {"--composer", "--subject=" + kSubject, "--cc=ben@example.org", "--bcc=carl@example.org", "--body=" + kBody,
        "--attach=@FOLDER@/" + kFirst, "--attach=@FOLDER@/" + kSecond, "--", "anna@example.org"}},
      {"claws-mail",
       "claws-mail",
       "claws-mail",
       false,
       true,
       {"--compose", kMailto, "--attach", "@FOLDER@/" + kFirst, "--attach", "@FOLDER@/" + kSecond}},
      {"sylpheed",
       "sylpheed",
       "sylpheed",
       false,
       true,
       {"--compose", kMailto, "--attach", "@FOLDER@/" + kFirst, "--attach", "@FOLDER@/" + kSecond}},
      {"geary", "geary", "geary", false, false, {kMailto}},
      {"neomutt", "neomutt", "x-terminal-emulator", true, true, {"-e", "neomutt", "-H", "@DRAFT@"}},
      {"mutt", "mutt", "x-terminal-emulator", true, true, {"-e", "mutt", "-H", "@DRAFT@"}},
      {"aerc", "aerc", "x-terminal-emulator", true, false, {"-e", "aerc", kMailto}},
      {"another program: xdg-email",
       "some-mailer",
       "xdg-email",
       false,
       true,
       {"--utf8", "--cc", "ben@example.org", "--bcc", "carl@example.org", "--subject", kSubject, "--body", kBody,
        "--attach", "@FOLDER@/" + kFirst, "--attach", "@FOLDER@/" + kSecond, "--to", "anna@example.org"}},
  };
  return cases;
}

class ProviderComposeTest : public ::testing::Test {
 protected:
  ProviderComposeTest() {
    for (const char* sub : {"bin", "runtime", "composed", "system-data", "system-config", "data/applications"}) {
      fs::create_directories(user.path(sub));
    }
    fs::permissions(user.path("runtime"), fs::perms(0700));
    first = user.shared(kFirst);
    WriteFile(first, "first, with \"quotes\"\n");
    second = user.shared(kSecond);
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes += static_cast<char>(i % 251);
    WriteFile(second, bytes);
  }

  // A stand-in that records its arguments, each ended by a NUL, and ends at
  // once, as a program does that hands the mail to its running instance.
  void addProgram(const std::string& name) const {
    const std::string out = user.path("composed/" + name);
    WriteFile(user.path("bin/" + name),
              "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + out + ".tmp' && mv '" + out + ".tmp' '" + out + ".args'\n",
              fs::perms(0700));
  }
  // The desktop's mailto: handler: a desktop file running `program`.
  void setMailHandler(const std::string& program, bool terminal) const {
    const std::string id = "test-" + program + ".desktop";
    WriteFile(user.path("data/applications/" + id),
              "[Desktop Entry]\nType=Application\nName=" + program + "\nExec=" + program +
                  " %u\nMimeType=x-scheme-handler/mailto;\nTerminal=" + (terminal ? "true" : "false") + "\n");
    WriteFile(user.path("config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/mailto=" + id + "\n");
  }
  std::vector<std::pair<std::string, std::string>> environment() const {
    auto variables = user.environment();
    const char* path = std::getenv("PATH");
    variables.push_back({"PATH", user.path("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin")});
    variables.push_back({"XDG_DATA_DIRS", user.path("system-data")});
    variables.push_back({"XDG_CONFIG_DIRS", user.path("system-config")});
    variables.push_back({"XDG_RUNTIME_DIR", user.path("runtime")});
    variables.push_back({"XDG_CURRENT_DESKTOP", ""});
    // Under AddressSanitizer on a busy machine, LeakSanitizer's check at the
    // exit of these brokers reads a thread's dynamic TLS vector that holds no
    // pointers ("DTLS 6 at 0x000100000311-...") and its tracer dies of SIGSEGV
    // ("LeakSanitizer has encountered a fatal error"), which fails the broker
    // whatever it did. Their leak check is off; every other broker test keeps
    // it, and other builds ignore the setting.
    variables.push_back({"LSAN_OPTIONS", "detect_leaks=0"});
    return variables;
  }
  std::string sendMail(bool withAttachments, std::string& standardError,
                       std::vector<std::pair<std::string, std::string>> extra = {}) {
    auto variables = environment();
    for (const auto& variable : extra) {
      std::erase_if(variables, [&](const auto& given) { return given.first == variable.first; });
      variables.push_back(variable);
    }
    ProviderBroker broker(user, "compose", variables);
    if (!broker.connect()) {
      ADD_FAILURE() << broker.broker.standardError();
      return {};
    }
    std::string answer =
        broker.ask(ProviderPayload("SendMail", {{"to", "anna@example.org"},
                                                {"cc", "Ben Berg <ben@example.org>"},
                                                {"bcc", "carl@example.org"},
                                                {"subject", kSubject},
                                                {"message", kBody},
                                                {"attachment", withAttachments ? first + ";" + second : ""},
                                                {"parent", "9"}}));
    const std::optional<int> ended = broker.end();
    standardError = broker.broker.standardError();
    EXPECT_EQ(ended, 0) << standardError;
    return answer;
  }
  // The arguments the stand-in was started with, none when it was not.
  std::optional<std::vector<std::string>> recorded(const std::string& name) const {
    const std::string path = user.path("composed/" + name + ".args");
    if (!WaitForFile(path, std::chrono::seconds(10))) return std::nullopt;
    std::vector<std::string> argv;
    const std::string text = ReadFile(path);
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\0', at);
      argv.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    fs::remove(path);
    return argv;
  }
  // The one compose folder of the run, "" when none was made.
  std::string composeFolder() const {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(user.path("runtime/postern"), ignored)) {
      if (entry.path().filename().string().rfind("compose-", 0) == 0) found.push_back(entry.path().string());
    }
    EXPECT_LE(found.size(), 1u);
    return found.empty() ? std::string() : found[0];
  }
  std::string store() const { return user.path("Mail"); }

  ProviderUser user;
  std::string first;
  std::string second;
};

TEST_F(ProviderComposeTest, EveryPresetGetsTheWholeMailInItsOwnForm) {
  for (const PresetCase& c : presetCases()) {
    for (const bool chosenByName : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (chosenByName ? ", by name" : ", by auto"));
      if (chosenByName && std::string(c.program) != c.name) continue;
      fs::remove_all(user.path("runtime/postern"));
      fs::remove_all(store());
      for (const char* program : {c.program, c.recorder}) addProgram(program);
      setMailHandler(c.program, c.terminal);
      user.writeProfiles("[profile.Work]\nstore = \"~/Mail\"\ncompose = \"" +
                         std::string(chosenByName ? c.name : "auto") + "\"\n");

      std::string standardError;
      std::string answer = sendMail(true, standardError);
      if (!c.takesAttachments) {
        // Not handed a mail without its attachments: the request fails and says why.
        EXPECT_EQ(answer.rfind(kShowFormFailed, 0), 0u) << answer;
        EXPECT_NE(standardError.find("cannot take attachments, and the mail has 2"), std::string::npos)
            << standardError;
        // The answer comes once the program was started or refused: no wait.
        EXPECT_FALSE(fs::exists(user.path("composed/" + std::string(c.recorder) + ".args")));
        EXPECT_EQ(user.messages(store(), ".Drafts").size(), 1u);
        EXPECT_EQ(composeFolder(), "");
        fs::remove_all(store());
        answer = sendMail(false, standardError);
      }
      EXPECT_EQ(answer, "SendMailResponse?error=0&result=1") << standardError;
      const std::optional<std::vector<std::string>> argv = recorded(c.recorder);
      ASSERT_TRUE(argv.has_value()) << standardError;
      const std::vector<std::string> drafts = user.messages(store(), ".Drafts");
      const bool readsDraft = c.terminal && c.takesAttachments;
      ASSERT_EQ(drafts.size(), readsDraft ? 1u : 0u);
      const std::string folder = composeFolder();
      std::vector<std::string> expected;
      for (const std::string& argument : c.argv) {
        expected.push_back(filledIn(argument, folder, readsDraft ? drafts[0] : ""));
      }
      EXPECT_EQ(*argv, expected);
      if (readsDraft) {
        // The draft holds the attachments, the broker's bytes.
        Json mail = ReadMail(drafts[0], {first, second});
        ASSERT_EQ(mail["attachments"].size(), 2u);
        EXPECT_EQ(mail["attachments"][0]["same"], true);
        EXPECT_EQ(mail["attachments"][1]["same"], true);
        EXPECT_EQ(folder, "");
      } else if (c.takesAttachments) {
        EXPECT_EQ(ReadFile(folder + "/" + kFirst), ReadFile(first));
        EXPECT_EQ(ReadFile(folder + "/" + kSecond), ReadFile(second));
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
      }
    }
  }
}

TEST_F(ProviderComposeTest, AProgramThatCannotStartOrFailsAtOnceFailsTheRequestAndKeepsTheDraft) {
  struct Case {
    const char* name;
    const char* profileCompose;
    const char* script;  // none: the program is missing
    const char* reason;
  } cases[] = {
      {"a preset's program missing", "\"claws-mail\"", nullptr,
       "the compose preset \"claws-mail\": cannot run the compose command \"claws-mail\": not found"},
      {"auto without a mail program or xdg-email", "\"auto\"", nullptr,
       "xdg-email (the desktop has no mail program for mailto:): cannot run the compose command \"xdg-email\""},
      {"a program failing at once", "\"kmail\"", "#!/bin/sh\necho 'kmail: cannot connect to display' >&2\nexit 1\n",
       "the compose preset \"kmail\": the compose command \"kmail\" ended at once with exit status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(user.path("bin"));
    fs::create_directory(user.path("bin"));
    fs::remove_all(store());
    fs::remove(user.path("config/mimeapps.list"));
    if (c.script != nullptr) WriteFile(user.path("bin/kmail"), c.script, fs::perms(0700));
    user.writeProfiles("[profile.Work]\nstore = \"~/Mail\"\ncompose = " + std::string(c.profileCompose) + "\n");
    std::string standardError;
    // Only the home's programs: no xdg-email of the system's.
    const std::string answer = sendMail(true, standardError, {{"PATH", user.path("bin")}});
    EXPECT_EQ(answer.rfind(kShowFormFailed, 0), 0u) << answer;
    EXPECT_NE(standardError.find(c.reason), std::string::npos) << standardError;
    const std::vector<std::string> drafts = user.messages(store(), ".Drafts");
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_NE(standardError.find("the draft stays in Drafts: " + drafts[0]), std::string::npos) << standardError;
    // Nothing of the extracted files is left for a program that never ran.
    EXPECT_EQ(composeFolder(), "");
  }
}

// What a program of /usr/bin printed on standard output, "" when it failed.
std::string Output(std::vector<std::string> argv, const std::string& display) {
  argv[0] = "/usr/bin/" + argv[0];
  ChildProcess::Options options;
  options.lineChannel = true;
  options.environment = {{"DISPLAY", display}};
  ChildProcess tool(argv, options);
  std::string output;
  while (std::optional<std::string> line = tool.readLine(std::chrono::seconds(20))) output += *line + "\n";
  return tool.waitForExit(std::chrono::seconds(20)) == 0 ? output : "";
}

// The first window whose name matches `pattern`, waited for (20 s at most).
std::string WaitForWindow(const std::string& pattern, const std::string& display) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const std::string found = Output({"xdotool", "search", "--name", pattern}, display);
    if (!found.empty()) return found.substr(0, found.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

TEST_F(ProviderComposeTest, SylpheedShowsTheMailWithItsAttachmentsInItsComposeWindow) {
  for (const char* program : {"sylpheed", "Xvfb", "xdotool", "import"}) {
    if (!ProgramInstalled(program)) GTEST_SKIP() << program << " is not installed";
  }
  XvfbDisplay server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  // A configured Sylpheed: one account and an MH mailbox, so that it shows no
  // first-run dialogs. Its socket is made in TMPDIR, the home's own here.
  for (const char* folder : {"inbox", "sent", "queue", "trash", "draft"}) {
    fs::create_directories(user.path("sylpheed-mail/") + folder);
  }
  fs::create_directories(user.path(".sylpheed-2.0"));
  WriteFile(user.path(".sylpheed-2.0/folderlist.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<folderlist>\n<folder type=\"mh\" name=\"Mailbox\" path=\"" +
                user.path("sylpheed-mail") +
                "\">\n<folderitem type=\"normal\" name=\"Mailbox\" path=\"\" />\n"
                "<folderitem type=\"inbox\" name=\"inbox\" path=\"inbox\" />\n"
                "<folderitem type=\"outbox\" name=\"sent\" path=\"sent\" />\n"
                "<folderitem type=\"queue\" name=\"queue\" path=\"queue\" />\n"
                "<folderitem type=\"trash\" name=\"trash\" path=\"trash\" />\n"
                "<folderitem type=\"draft\" name=\"draft\" path=\"draft\" />\n</folder>\n</folderlist>\n");
  WriteFile(user.path(".sylpheed-2.0/accountrc"),
            "[Account: 1]\naccount_name=jane@example.org\nis_default=1\nname=Jane Doe\naddress=jane@example.org\n"
            "protocol=0\nreceive_server=localhost\nsmtp_server=localhost\nuser_id=jane\n");
  setMailHandler("sylpheed", false);
  fs::create_directories(user.path("tmp"));
  user.writeProfiles("[profile.Work]\nstore = \"~/Mail\"\ncompose = \"auto\"\n");

  std::string standardError;
  ASSERT_EQ(sendMail(true, standardError, {{"DISPLAY", server.display()}, {"TMPDIR", user.path("tmp")}}),
            "SendMailResponse?error=0&result=1")
      << standardError;
  const std::string window = WaitForWindow(" - Compose$", server.display());
  ASSERT_FALSE(window.empty()) << "no compose window among: "
                               << Output({"xdotool", "search", "--name", ".", "getwindowname", "%@"}, server.display())
                               << standardError;
  const std::string pid = Output({"xdotool", "getwindowpid", window}, server.display());
  const std::string screenshot = user.path("compose.png");
  EXPECT_EQ(Output({"import", "-window", window, screenshot}, server.display()), "");
  EXPECT_GT(fs::file_size(screenshot), 0u);

  // Its own draft, saved from the window (Ctrl+S), holds what it was handed.
  Output({"xdotool", "key", "--window", window, "ctrl+s"}, server.display());
  const std::string draft = user.path("sylpheed-mail/draft/1");
  const bool saved = WaitForFile(draft, std::chrono::seconds(20));
  if (!pid.empty()) kill(std::stoi(pid), SIGTERM);
  ASSERT_TRUE(saved) << "Sylpheed saved no draft";
  Json got = ReadMail(draft, {first, second});
  EXPECT_EQ(got["headers"]["To"], "anna@example.org");
  EXPECT_EQ(got["headers"]["Cc"], "ben@example.org");
  EXPECT_EQ(got["headers"]["Subject"], kSubject);
  ASSERT_EQ(got["attachments"].size(), 2u) << got.dump();
  // Sylpheed writes the names in plain quotes, their own quotes unescaped,
  // which a MIME parser reads otherwise: they are looked for as written.
  const std::string text = ReadFile(draft);
  EXPECT_NE(text.find("filename=\"" + kFirst + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("filename=\"" + kSecond + "\""), std::string::npos) << text;
  EXPECT_EQ(got["attachments"][0]["same"], true);
  EXPECT_EQ(got["attachments"][1]["same"], true);
}

}  // namespace
