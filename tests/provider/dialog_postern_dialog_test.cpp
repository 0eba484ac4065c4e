// postern-dialog: its zenity windows (with zenity replaced by a fake), and the
// real program under Xvfb, answered by key presses sent with xdotool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "provider/contacts/DialogHelper.h"
#include "provider/process/ChildCommand.h"
#include "tests/support/XvfbDisplay.h"
#include "tools/dialog/ZenityDialogs.h"

namespace postern::dialog {
namespace {

using Json = nlohmann::json;
using provider::CommandResult;
using provider::kDialogNoDisplay;
using provider::RunCommand;

// The ids are what an answer carries back. The markup characters in one name and the line break in
// another show how each is treated on its way into a window.
const Json kCandidates = Json::array({{{"id", "a1"}, {"name", "Anna"}, {"address", "anna@example.org"}},
                                      {{"id", "b1"}, {"name", "Ben <&>"}, {"address", "ben@example.org"}},
                                      {{"id", "b2"}, {"name", "Bea\nBlack"}, {"address", "bea@example.org"}}});

// One cc well holds the unresolved name "Be", which matches b1 and b2 but not a1. The caption
// varies because the window title is built from it, and the Xvfb test finds its window by that
// title.
Json ResolveRequest(const std::string& caption) {
  return {{"dialog", "resolve"},
          {"parent", 0},
          {"caption", caption},
          {"wells", {{{"kind", "cc"}, {"recipients", {{{"name", "Be"}, {"matches", {"b1", "b2"}}}}}}}},
          {"candidates", kCandidates}};
}

// A zenity that records its windows and answers each from a list (none: cancel).
struct FakeZenity {
  // The first output answers the first window, and so on. An empty string is OK with nothing
  // chosen, which differs from nullopt, a cancel.
  std::vector<std::optional<std::string>> outputs;
  std::vector<ZenityWindow> windows;
  // Static, so that it can be passed as a plain function; the context pointer must be the
  // FakeZenity that does the recording.
  static std::optional<std::string> Run(const ZenityWindow& window, void* context) {
    auto* fake = static_cast<FakeZenity*>(context);
    fake->windows.push_back(window);
    // The window is already recorded, so the size is its number counted from one: the first window
    // reads outputs[0], and with an empty list it is cancelled.
    if (fake->windows.size() > fake->outputs.size()) return std::nullopt;
    return fake->outputs[fake->windows.size() - 1];
  }
};

bool Has(const std::vector<std::string>& argv, const std::string& argument) {
  return std::find(argv.begin(), argv.end(), argument) != argv.end();
}

TEST(PosternDialogWindows, AnswerTheChosenEntriesOrCancel) {
  const Json address = {{"dialog", "address"},
                        {"parent", 4242},
                        {"caption", "Pick"},
                        {"wells",
                         {{{"kind", "to"}, {"title", "To"}, {"recipients", {{{"id", "b1"}, {"name", "Ben <&>"}}}}},
                          {{"kind", "cc"}, {"title", "Cc"}, {"recipients", Json::array()}}}},
                        {"candidates", kCandidates}};
  // In an address output the number before the colon is the well's index and the rest is the
  // candidate's id. "0:b1", "0:a1" and "1:b2" therefore put b1 and a1, in that order, into the
  // first well (to) and b2 into the second (cc). OK with nothing chosen answers an address dialog
  // with empty wells, but counts as a cancel when resolving a name.
  struct Case {
    const char* what;
    Json request;
    std::vector<std::optional<std::string>> outputs;
    DialogOutcome outcome;
    Json answer;
  } cases[] = {
      {"address, two wells in one window",
       address,
       {"0:b1\n0:a1\n1:b2\n"},
       DialogOutcome::Answered,
       Json{{"wells",
             {{{"kind", "to"}, {"recipients", {{{"id", "b1"}}, {{"id", "a1"}}}}},
              {{"kind", "cc"}, {"recipients", {{{"id", "b2"}}}}}}}}},
      {"address, nothing checked",
       address,
       {""},
       DialogOutcome::Answered,
       Json{{"wells",
             {{{"kind", "to"}, {"recipients", Json::array()}}, {{"kind", "cc"}, {"recipients", Json::array()}}}}}},
      {"address, the window cancelled", address, {}, DialogOutcome::Cancelled, Json()},
      {"resolve",
       ResolveRequest("Check"),
       {"b2\n"},
       DialogOutcome::Answered,
       Json{{"wells", {{{"kind", "cc"}, {"recipients", {{{"id", "b2"}}}}}}}}},
      {"resolve, OK with nothing chosen", ResolveRequest("Check"), {""}, DialogOutcome::Cancelled, Json()},
      {"not a request", Json::array(), {}, DialogOutcome::BadRequest, Json()},
      {"another dialog", Json{{"dialog", "logon"}, {"wells", Json::array()}}, {}, DialogOutcome::BadRequest, Json()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeZenity fake{c.outputs, {}};
    Json answer;
    std::string why;
    EXPECT_EQ(ShowDialog(c.request, FakeZenity::Run, &fake, answer, why), c.outcome) << why;
    // The answer is compared only for this outcome; the other rows hold a null placeholder.
    if (c.outcome == DialogOutcome::Answered) {
      EXPECT_EQ(answer, c.answer);
    }
  }

  // From here on it is the recorded windows that matter: their arguments and the rows fed to their
  // input.
  FakeZenity fake{{""}, {}};
  Json answer;
  std::string why;
  ShowDialog(address, FakeZenity::Run, &fake, answer, why);
  ASSERT_EQ(fake.windows.size(), 1u);
  const ZenityWindow& wells = fake.windows[0];
  EXPECT_TRUE(Has(wells.argv, "--title=Pick"));
  EXPECT_TRUE(Has(wells.argv, "--text=<b>Pick</b>\nChoose the recipients (To, Cc):"));
  EXPECT_TRUE(Has(wells.argv, "--attach=4242"));
  EXPECT_TRUE(Has(wells.argv, "--checklist"));
  // A row has five cells: the check mark, the well's title, the name, the address and the index:id
  // key. Printing column 5 returns just the key, so names and addresses never have to be parsed
  // back.
  EXPECT_TRUE(Has(wells.argv, "--print-column=5"));
  // Each well's recipient first and checked, then the rest, well after well;
  // one cell a line, line breaks in cells made spaces, nothing of it in the argv.
  EXPECT_EQ(wells.input,
            "TRUE\nTo\nBen <&>\n\n0:b1\nFALSE\nTo\nAnna\nanna@example.org\n0:a1\n"
            "FALSE\nTo\nBea Black\nbea@example.org\n0:b2\n"
            "FALSE\nCc\nAnna\nanna@example.org\n1:a1\nFALSE\nCc\nBen <&>\nben@example.org\n1:b1\n"
            "FALSE\nCc\nBea Black\nbea@example.org\n1:b2\n");
  FakeZenity resolve{{"b1"}, {}};
  ShowDialog(ResolveRequest("A & B"), FakeZenity::Run, &resolve, answer, why);
  ASSERT_EQ(resolve.windows.size(), 1u);
  EXPECT_TRUE(Has(resolve.windows[0].argv,
                  "--text=<b>A &amp; B: Be</b>\nChoose the recipient for \u201c"
                  "Be\u201d:"));
  // The title is plain text and keeps its "&" as it is, while --text is markup and needs "&amp;".
  // Escaping both, or neither, would break one of them.
  EXPECT_TRUE(Has(resolve.windows[0].argv, "--title=A & B: Be"));
  // Only the entries listed in "matches" are offered, so Anna is left out. These rows have three
  // cells, name, address and id, without a check mark or a well's title.
  EXPECT_EQ(resolve.windows[0].input, "Ben <&>\nben@example.org\nb1\nBea Black\nbea@example.org\nb2\n");
  EXPECT_EQ(EscapeMarkup("a<b>&c"), "a&lt;b&gt;&amp;c");
}

// A group has no address: its row says what it is.
TEST(PosternDialogWindows, AGroupsRowSaysWhatItIs) {
  // The four candidates cover the forms of the second cell: a plural count, a singular one, a
  // group whose size is not given, and an ordinary entry that shows its address. The group's
  // address may be empty or absent.
  const Json candidates = Json::array({{{"id", "t"}, {"name", "Team"}, {"address", ""}, {"list", true}, {"members", 3}},
                                       {{"id", "p"}, {"name", "Pair"}, {"list", true}, {"members", 1}},
                                       {{"id", "o"}, {"name", "Old"}, {"list", true}},
                                       {{"id", "x"}, {"name", "X"}, {"address", "x@example.org"}, {"list", false}}});
  // "matches" is empty here, and the window then offers all the candidates instead of none.
  const Json request = {{"dialog", "resolve"},
                        {"wells", {{{"kind", "to"}, {"recipients", {{{"name", "T"}, {"matches", Json::array()}}}}}}},
                        {"candidates", candidates}};
  FakeZenity fake{{"t"}, {}};
  Json answer;
  std::string why;
  ASSERT_EQ(ShowDialog(request, FakeZenity::Run, &fake, answer, why), DialogOutcome::Answered) << why;
  ASSERT_EQ(fake.windows.size(), 1u);
  EXPECT_EQ(fake.windows[0].input,
            "Team\ngroup of 3 members\nt\nPair\ngroup of 1 member\np\nOld\ngroup\no\nX\nx@example.org\nx\n");
}

const std::string kProgram = std::string(POSTERN_BIN_DIR) + "/postern-dialog";

// Without a display it says so with a status of its own, not as a cancel.
TEST(PosternDialog, SaysWhenThereIsNoDisplayAndRefusesWhatIsNotARequest) {
  const char* saved = std::getenv("DISPLAY");
  // Copied before unsetenv, since the pointer from getenv need not stay valid once the environment
  // changes.
  const std::string display = saved != nullptr ? saved : "";
  unsetenv("DISPLAY");
  CommandResult run = RunCommand({kProgram}, ResolveRequest("x").dump(), std::chrono::seconds(20), 1 << 20);
  EXPECT_EQ(run.ending, CommandResult::Ending::Exited);
  EXPECT_EQ(run.code, kDialogNoDisplay);
  EXPECT_EQ(run.output, "");
  // DISPLAY is still unset, yet input that is not JSON gets status 2, the mark of a bad request.
  run = RunCommand({kProgram}, "not json", std::chrono::seconds(20), 1 << 20);
  EXPECT_EQ(run.code, 2);
  if (saved != nullptr) setenv("DISPLAY", display.c_str(), 1);
}

// Gives a tool's output, or an empty string if it failed, timed out or exited with another status.
// A search that finds no window thus looks the same as one that failed, and the caller simply
// tries again.
std::string Tool(const std::vector<std::string>& argv) {
  CommandResult run = RunCommand(argv, "", std::chrono::seconds(20), 1 << 20);
  return run.ending == CommandResult::Ending::Exited && run.code == 0 ? run.output : "";
}

// The window whose name matches `name`, waited for.
std::string WaitForWindow(const std::string& name) {
  // 300 rounds of 50 ms make at least 15 seconds of waiting, plus the time the searches take.
  for (int attempt = 0; attempt < 300; ++attempt) {
    std::string found = Tool({"xdotool", "search", "--name", name});
    // xdotool prints one window id per line and the first is used. Without a line break find
    // returns npos, and substr keeps the whole text.
    if (!found.empty()) return found.substr(0, found.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

TEST(PosternDialog, ShowsItsWindowUnderXvfbAndAnswersTheChoiceOfAKeyPress) {
  // Checked before the server starts and DISPLAY changes, so a skipped run leaves the environment
  // as it was.
  for (const char* program : {"Xvfb", "xdotool", "zenity", "import"}) {
    if (!postern::testing::ProgramInstalled(program)) GTEST_SKIP() << program << " is not installed";
  }
  postern::testing::XvfbDisplay server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  const char* saved = std::getenv("DISPLAY");
  const std::string previous = saved != nullptr ? saved : "";
  // Set before anything is started, so that the dialog, xdotool and the screenshot tool all
  // inherit the same server.
  setenv("DISPLAY", server.display().c_str(), 1);

  // The captions differ between the rows so that a search cannot find the other row's window.
  // Resolving adds the name to the caption, which makes the title "Check Names 7f3a: Be".
  struct Case {
    const char* what;
    Json request;
    std::string window;             // its name as xdotool searches it
    std::vector<std::string> keys;  // pressed in the window
    int status;
    Json answer;
  } cases[] = {
      {"resolve: space selects the first match, Return answers",
       ResolveRequest("Check Names 7f3a"),
       "Check Names 7f3a: Be",
       {"space", "Return"},
       0,
       Json{{"wells", {{{"kind", "cc"}, {"recipients", {{{"id", "b1"}}}}}}}}},
      // A checklist's keys depend on where GTK puts the focus; Escape does not.
      {"address: Escape cancels",
       Json{{"dialog", "address"},
            {"parent", 0},
            {"caption", "Address Book 9c1d"},
            {"wells", {{{"kind", "to"}, {"title", "To"}, {"recipients", {{{"id", "a1"}, {"name", "Anna"}}}}}}},
            {"candidates", kCandidates}},
       "Address Book 9c1d",
       {"Escape"},
       1,
       Json()},
  };
  int shot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // RunCommand returns only when the dialog ends, so it runs on another thread while this one
    // finds the window and presses the keys. Capturing by reference holds even if an assertion
    // leaves the loop early: the future's destructor waits for the call, which its 60 second limit
    // bounds.
    std::future<CommandResult> run = std::async(std::launch::async, [&] {
      return RunCommand({kProgram}, c.request.dump(), std::chrono::seconds(60), 1 << 20);
    });
    const std::string window = WaitForWindow(c.window);
    ASSERT_FALSE(window.empty()) << "no window named " << c.window;
    // Kept beside the build's programs, to look at after the run.
    const std::string screenshot =
        std::string(POSTERN_BIN_DIR) + "/../postern-dialog-window-" + std::to_string(shot++) + ".png";
    std::this_thread::sleep_for(std::chrono::seconds(2));  // for zenity to draw its rows, also on a loaded machine
    Tool({"import", "-window", "root", screenshot});
    struct stat saved_shot {};
    EXPECT_EQ(stat(screenshot.c_str(), &saved_shot), 0);
    EXPECT_GT(saved_shot.st_size, 0);
    // One xdotool call does both steps: --sync waits until the window has the focus, and only then
    // are the keys sent. For the first row the command ends in "key --delay 100 space Return".
    std::vector<std::string> press = {"xdotool", "windowfocus", "--sync", window, "key", "--delay", "100"};
    press.insert(press.end(), c.keys.begin(), c.keys.end());
    Tool(press);
    CommandResult result = run.get();
    EXPECT_EQ(result.ending, CommandResult::Ending::Exited);
    EXPECT_EQ(result.code, c.status);
    if (c.status == 0) {
      // Parsing without exceptions turns bad output into a discarded value, which differs from the
      // expected answer and so fails with the output shown.
      EXPECT_EQ(Json::parse(result.output, nullptr, false), c.answer) << result.output;
    } else {
      EXPECT_EQ(result.output, "");
    }
  }
  // The server ends with this test, so its display must not stay in the environment. An unset
  // variable is restored as unset, not as an empty one.
  if (saved != nullptr) {
    setenv("DISPLAY", previous.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace postern::dialog
