/*
 * Starts small shell scripts through RunDialogHelper and checks both the answer it returns and
 * what it writes to the warnings stream. The fixture writes each script into a temporary folder,
 * and the test passes its path as the first argument along with a JSON request. Some scripts leave
 * files in that folder, which the test reads afterwards to learn what really reached the helper or
 * which child it started. The cases cover exit statuses, malformed and overlong answers, the
 * deadline and how arguments are passed.
 */
#include "provider/contacts/DialogHelper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/TempFolder.h"

namespace postern::provider {
namespace {

using Json = nlohmann::json;

class DialogHelperTest : public ::testing::Test {
 protected:
  // The counter gives each script of a test its own name. A fixture is built anew for each test,
  // so the first script is helper0.sh.
  std::string script(const std::string& body) {
    const std::string path = folder_.file("helper" + std::to_string(count_++) + ".sh");
    // The stream is a temporary, closed at the end of this statement. A script still open for
    // writing could not be executed.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0700);
    return path;
  }
  postern::testing::TempFolder folder_{"dialog-helper"};
  int count_ = 0;
};

TEST_F(DialogHelperTest, AnswersOnlyForExitZeroWithJson) {
  const Json request = {{"dialog", "address"}, {"caption", "Ünïcode ✓"}};
  // Exit 1 is a quiet cancel even though that script prints valid JSON; the other rows without an
  // answer must warn. The overlong answer is two million spaces and then "{}", which would parse,
  // so only its length can refuse it.
  struct Case {
    const char* what;
    std::string body;
    std::optional<Json> answer;
    std::string warning;  // the start of what goes to the warnings
  } cases[] = {
      {"OK", "cat > \"$0.in\"; echo '{\"wells\": []}'", Json{{"wells", Json::array()}}, ""},
      {"cancel", "cat >/dev/null; echo '{\"wells\": []}'; exit 1", std::nullopt, ""},
      {"no display", "cat >/dev/null; exit 3", std::nullopt, "mapi32: the dialog helper "},
      {"another status", "echo '{}'; exit 4", std::nullopt, "mapi32: the dialog helper "},
      {"bad JSON", "echo '{\"wells\": '", std::nullopt, "mapi32: the dialog helper "},
      {"nothing", "exit 0", std::nullopt, "mapi32: the dialog helper "},
      {"a crash", "echo '{}'; kill -SEGV $$", std::nullopt, "mapi32: the dialog helper "},
      {"an answer too long", "head -c 2000000 /dev/zero | tr '\\0' ' '; echo '{}'", std::nullopt,
       "mapi32: the dialog helper "},
      {"a helper that reads nothing", "exec 0<&-; echo '[1]'", Json::array({1}), ""},
      {"a helper that leaves a child holding the answer's pipe", "sleep 3 & echo '{\"a\": 1}'", Json{{"a", 1}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream warnings;
    const std::string path = script(c.body);
    std::optional<Json> answer = RunDialogHelper({path}, request, warnings, std::chrono::seconds(20));
    EXPECT_EQ(answer, c.answer);
    if (c.warning.empty()) {
      EXPECT_EQ(warnings.str(), "");
    } else {
      // rfind from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(warnings.str().rfind(c.warning, 0), 0u) << warnings.str();
    }
  }
  // The request arrived whole, one JSON line.
  std::ifstream received(folder_.file("helper0.sh.in"));
  // The first row's script copied its input to "$0.in", hence helper0.sh.in.
  EXPECT_EQ(Json::parse(received), request);
}

// 4 << 20 is 4,194,304 bytes, far more than a pipe holds, so the provider is still writing when
// the script exits.
TEST_F(DialogHelperTest, ALargeRequestToAHelperThatStopsReadingEndsQuietly) {
  // The write fails with EPIPE, which must not end this process with SIGPIPE.
  const Json request = {{"caption", std::string(4 << 20, 'x')}};
  std::ostringstream warnings;
  EXPECT_EQ(RunDialogHelper({script("head -c 10 >/dev/null; echo '{}'")}, request, warnings), Json::object());
}

TEST_F(DialogHelperTest, AHelperThatTakesTooLongIsKilledWithWhatItStarted) {
  const std::string pidFile = folder_.file("child.pid");
  std::ostringstream warnings;
  // Long enough for a loaded machine to start the shell and its child first.
  EXPECT_FALSE(RunDialogHelper({script("sleep 60 & echo $! > '" + pidFile + "'; wait")}, Json::object(), warnings,
                               std::chrono::milliseconds(2000)));
  EXPECT_NE(warnings.str().find("did not answer within 2000 ms"), std::string::npos) << warnings.str();
  int child = 0;
  std::ifstream(pidFile) >> child;
  ASSERT_GT(child, 0);
  // The background child was in the helper's process group: once the kill has
  // been delivered it is gone or a zombie.
  std::string line;
  // Waits up to 500 times 10 ms, about five seconds. The line is cleared each round because
  // getline leaves it untouched when the status file cannot be opened, and an empty line is what
  // means the process is gone.
  for (int attempt = 0; attempt < 500; ++attempt) {
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    line.clear();
    while (std::getline(status, line) && line.rfind("State:", 0) != 0) {
    }
    if (line.empty() || line.find('Z') != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(line.empty() || line.find('Z') != std::string::npos) << line;
}

// A shell reading the argument would end the command at the semicolon and run touch, creating the
// file "ran". The script turns single quotes into q before the answer is compared.
TEST_F(DialogHelperTest, ArgumentsAreNotReadByAShell) {
  const std::string tricky = "a b; touch '" + folder_.file("ran") + "' $(id)";
  std::ostringstream warnings;
  std::optional<Json> answer = RunDialogHelper(
      {script("printf '{\"argument\": \"%s\"}' \"$1\" | sed 's/\\x27/q/g'"), tricky}, Json::object(), warnings);
  ASSERT_TRUE(answer) << warnings.str();
  EXPECT_EQ((*answer)["argument"].get<std::string>().substr(0, 4), "a b;");
  struct stat ignored;
  EXPECT_NE(stat(folder_.file("ran").c_str(), &ignored), 0);

  EXPECT_FALSE(RunDialogHelper({}, Json::object(), warnings));
  EXPECT_FALSE(RunDialogHelper({folder_.file("no-such-helper")}, Json::object(), warnings));
  EXPECT_NE(warnings.str().find("cannot start the dialog helper"), std::string::npos) << warnings.str();
}

}  // namespace
}  // namespace postern::provider
