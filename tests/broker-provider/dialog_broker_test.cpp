// The address book's dialogs through postern-broker with the real provider: the
// profile's dialog helper chooses for an ambiguous name (OutlookGetAddrs) and
// answers the address book dialog (ShowAddressBook); a silent SendMail runs no
// helper; and postern-dialog itself, under Xvfb, answers a key press and fills
// the To and the Cc well in one window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/broker-provider/ProviderBroker.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using namespace postern::testing;

std::string Card(const std::string& lines) { return "BEGIN:VCARD\r\nVERSION:4.0\r\n" + lines + "END:VCARD\r\n"; }

const std::string kContacts = Card("UID:anna\r\nFN:Anna Adams\r\nEMAIL:anna@example.org\r\n") +
                              Card("UID:ben\r\nFN:Ben Berg\r\nEMAIL:ben@example.org\r\n") +
                              Card("UID:bea\r\nFN:Bea Black\r\nEMAIL:bea@example.org\r\n") +
                              Card(
                                  "UID:team\r\nKIND:group\r\nFN:Team\r\nMEMBER:urn:uuid:anna\r\n"
                                  "MEMBER:urn:uuid:ben\r\nMEMBER:mailto:carl@example.org\r\n");

// A dialog helper that saves its request and chooses the candidates named on
// its command line: for each name to resolve the first of them among its
// matches, for the address book dialog all of them in the first well.
const char kChooser[] = R"(#!/usr/bin/python3
import json, sys
request = json.load(sys.stdin)
with open(sys.argv[1], "w") as saved:
    json.dump(request, saved)
ids = [c["id"] for name in sys.argv[2:] for c in request["candidates"] if c["name"] == name]
wells = []
for i, well in enumerate(request["wells"]):
    if request["dialog"] == "resolve":
        chosen = [{"id": next(x for x in ids if x in r["matches"])} for r in well["recipients"]]
    else:
        chosen = [{"id": x} for x in ids] if i == 0 else []
    wells.append({"kind": well["kind"], "recipients": chosen})
print(json.dumps({"wells": wells}))
)";

class DialogBrokerTest : public ::testing::Test {
 protected:
  DialogBrokerTest() {
    WriteFile(user.path("contacts.vcf"), kContacts);
    chooser_ = user.writeScript("chooser", kChooser);
  }
  void useDialog(const std::vector<std::string>& argv) {
    std::string list;
    for (const std::string& argument : argv) list += (list.empty() ? "\"" : ", \"") + argument + "\"";
    user.writeProfiles("[profile.Work]\nstore = \"~/Mail\"\ncontacts = \"~/contacts.vcf\"\ndialog = [" + list + "]\n");
  }
  std::map<std::string, std::string> ask(ProviderBroker& broker, const char* name,
                                         std::initializer_list<std::pair<const char*, std::string>> params) {
    CQueryString response;
    response.parse(CEncodedString(broker.ask(ProviderPayload(name, params)).c_str()));
    std::map<std::string, std::string> answer;
    for (const auto& [key, value] : response.params) {
      answer[CEncodedString::utf8Copy(key).asUtf8()] = CEncodedString::utf8Copy(value).asUtf8();
    }
    return answer;
  }
  std::string requestFile() const { return user.path("request.json"); }

  ProviderUser user;
  std::string chooser_;
};

TEST_F(DialogBrokerTest, TheHelperChoosesForAnAmbiguousNameAndAnswersTheAddressBook) {
  useDialog({chooser_, requestFile(), "Bea Black", "Team"});
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();

  EXPECT_EQ(
      ask(broker, "OutlookGetAddrs", {{"to", "Be"}, {"cc", "anna"}, {"parent", "5"}}),
      (std::map<std::string, std::string>{{"error", "0"}, {"to", "bea@example.org"}, {"cc", "anna@example.org"}}));
  Json asked = Json::parse(ReadFile(requestFile()));
  EXPECT_EQ(asked["dialog"], "resolve");
  EXPECT_EQ(asked["parent"], 5);
  EXPECT_EQ(asked["wells"].size(), 1u);  // only the name that needs a choice
  EXPECT_EQ(asked["wells"][0]["recipients"][0]["name"], "Be");
  // The candidates are the name's matches, not the whole book.
  std::vector<std::string> candidates;
  for (const Json& candidate : asked["candidates"]) candidates.push_back(candidate["name"]);
  EXPECT_EQ(candidates, (std::vector<std::string>{"Ben Berg", "Bea Black"}));

  // The address book dialog: Bea and Team chosen into To, the group expanded to its members.
  EXPECT_EQ(ask(broker, "OutlookGetAddrs",
                {{"to", "anna"}, {"ShowAddressBook", "1"}, {"caption", "Pick people"}, {"parent", "7"}}),
            (std::map<std::string, std::string>{
                {"error", "0"}, {"to", "bea@example.org;anna@example.org;ben@example.org;carl@example.org"}}));
  asked = Json::parse(ReadFile(requestFile()));
  EXPECT_EQ(asked["dialog"], "address");
  EXPECT_EQ(asked["caption"], "Pick people");
  EXPECT_EQ(asked["parent"], 7);
  EXPECT_EQ(asked["wells"][0]["recipients"][0]["name"], "Anna Adams");

  // A silent mail runs no helper: the name stays ambiguous.
  fs::remove(requestFile());
  EXPECT_EQ(ask(broker, "SendMail", {{"silent", "1"}, {"to", "Be"}}).at("error"), std::to_string(-2147219712));
  EXPECT_FALSE(fs::exists(requestFile()));
  EXPECT_EQ(broker.end(), 0);
  EXPECT_EQ(broker.broker.standardError(), "");
}

// What a command of the test's own (fixed text, no outside input) prints.
std::string RunTool(const std::string& command) {
  std::string output;
  if (FILE* tool = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, tool) != nullptr) output += buffer;
    pclose(tool);
  }
  return output;
}

TEST_F(DialogBrokerTest, PosternDialogAnswersAKeyPressThroughTheBroker) {
  for (const char* program : {"Xvfb", "xdotool", "zenity"}) {
    if (!postern::testing::ProgramInstalled(program)) GTEST_SKIP() << program << " is not installed";
  }
  postern::testing::XvfbDisplay server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", server.display().c_str(), 1);
  useDialog({std::string(POSTERN_BIN_DIR) + "/postern-dialog"});
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();

  std::future<std::map<std::string, std::string>> answer = std::async(std::launch::async, [&] {
    return ask(broker, "OutlookGetAddrs", {{"to", "Be"}});
  });
  std::string window;
  for (int attempt = 0; attempt < 400 && window.empty(); ++attempt) {
    window = RunTool("xdotool search --name 'Check Names: Be' 2>/dev/null");
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(window.empty()) << broker.broker.standardError();
  window = window.substr(0, window.find('\n'));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // for zenity to draw its rows, also on a loaded machine
  RunTool("xdotool windowfocus --sync " + window + " key --delay 100 space Return");
  // The first match, in the order of the file.
  EXPECT_EQ(answer.get(), (std::map<std::string, std::string>{{"error", "0"}, {"to", "ben@example.org"}}));
  EXPECT_EQ(broker.end(), 0);
  // Nothing on standard error that plain zenity would not print: no GLib warnings.
  EXPECT_EQ(broker.broker.standardError(), "");
  unsetenv("DISPLAY");
}

// The address book dialog through the broker: one window for the To and the
// Cc well, the resolved names checked in theirs. zenity's checklist toggles a
// check box only on a click (space, Return and their modifiers move or select
// the row, never toggle), so the boxes are clicked; Tab Tab space presses OK.
TEST_F(DialogBrokerTest, PosternDialogFillsTwoWellsInOneWindowThroughTheBroker) {
  for (const char* program : {"Xvfb", "xdotool", "zenity"}) {
    if (!postern::testing::ProgramInstalled(program)) GTEST_SKIP() << program << " is not installed";
  }
  postern::testing::XvfbDisplay server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", server.display().c_str(), 1);
  useDialog({std::string(POSTERN_BIN_DIR) + "/postern-dialog"});
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();

  // Waits for the window, checks To Bea, unchecks Cc Ben, checks Cc Team, and
  // presses OK. The rows, one well after the other, each in the order of the
  // book (Anna, Ben, Bea, Team) after the well's checked recipient: To Anna
  // (checked), Ben, Bea, Team; Cc Ben (checked), Anna, Bea, Team. Check boxes
  // of zenity's 640x480 list window: 27 px from its left, the first row 89 px
  // from its top, a row 23 px high.
  auto choose = [&](const std::string& title) {
    std::string window;
    for (int attempt = 0; attempt < 400 && window.empty(); ++attempt) {
      window = RunTool("xdotool search --name '^" + title + "$' 2>/dev/null");
      if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (window.empty()) return false;
    window = window.substr(0, window.find('\n'));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // for zenity to draw its rows, also on a loaded machine
    for (int row : {3, 5, 8}) {
      RunTool("xdotool mousemove --window " + window + " 27 " + std::to_string(89 + 23 * (row - 1)) + " click 1");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    RunTool("xdotool windowfocus --sync " + window + " key --delay 100 Tab Tab space");
    return true;
  };
  std::future<std::map<std::string, std::string>> answer = std::async(std::launch::async, [&] {
    return ask(broker, "OutlookGetAddrs",
               {{"to", "Anna"}, {"cc", "Ben"}, {"ShowAddressBook", "1"}, {"caption", "Address Book 4d7e"}});
  });
  ASSERT_TRUE(choose("Address Book 4d7e")) << server.state() << "\n" << broker.broker.standardError();
  // Each well in its own key; the group as its members' addresses.
  EXPECT_EQ(answer.get(),
            (std::map<std::string, std::string>{{"error", "0"},
                                                {"to", "anna@example.org;bea@example.org"},
                                                {"cc", "anna@example.org;ben@example.org;carl@example.org"}}));
  EXPECT_EQ(broker.end(), 0);

  // The same choice through postern-send, which names each recipient.
  ChildProcess::Options options;
  options.environment = user.environment();
  options.lineChannel = true;
  ChildProcess send({BuiltProgram("postern-send"), "--resolve", "--address-book", "--to", "Anna", "--cc", "Ben"},
                    options);
  std::future<std::vector<std::string>> lines = std::async(std::launch::async, [&] {
    std::vector<std::string> read;
    while (std::optional<std::string> line = send.readLine(kProviderWait)) read.push_back(*line);
    return read;
  });
  // The display is the test's own: the default title names only this window.
  EXPECT_TRUE(choose("Address Book")) << server.state() << "\n" << send.standardError();
  EXPECT_EQ(lines.get(), (std::vector<std::string>{
                             "to: Anna Adams <anna@example.org>, Bea Black <bea@example.org>",
                             "cc: Anna Adams <anna@example.org>, Ben Berg <ben@example.org>, carl@example.org"}));
  EXPECT_EQ(send.waitForExit(kProviderWait), 0) << send.standardError();
  unsetenv("DISPLAY");
}

}  // namespace
