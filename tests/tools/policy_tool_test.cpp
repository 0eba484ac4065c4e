// postern-policy as a process, asked through the broker's own policy checker.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ipc/BrokerPolicyCheckerImpl.h"
#include "ipc/PolicyPipeClient.h"
#include "platform/error.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WideText.h"

using postern::testing::BuiltProgram;
using postern::testing::ChildProcess;
using postern::testing::ScopedPipeDir;
using postern::testing::TempFolder;
using postern::testing::Wide;

namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(PolicyToolTest, AllowsOnlyRegularFilesInsideTheFolders) {
  ScopedPipeDir pipes;
  const TempFolder folder("postern-policy");
  const fs::path root = folder.path();
  fs::create_directories(root / "allowed" / "sub");
  fs::create_directories(root / "allowedX");
  Touch(root / "allowed" / "file.txt");
  Touch(root / "allowed" / "twin\xEF\xBF\xBD.txt");  // U+FFFD in its name
  Touch(root / "allowed" / "sub" / "deep.txt");
  Touch(root / "allowedX" / "file.txt");
  Touch(root / "outside.txt");
  fs::create_symlink(root / "outside.txt", root / "allowed" / "link-out");
  fs::create_symlink(root / "allowed" / "file.txt", root / "inside-link");

  // The folder is given through a path that needs canonicalising.
  ChildProcess policy({BuiltProgram("postern-policy"), "tooltest", (root / "allowedX" / ".." / "allowed/").string()},
                      {});
  BrokerPolicyCheckerImpl checker;
  ASSERT_TRUE(checker.connect(u"tooltest"));

  const std::string base = root.string();
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {base + "/allowed/file.txt", true},
      {base + "/allowed/sub/deep.txt", true},
      {base + "/allowed//sub/./deep.txt", true},
      {base + "/inside-link", true},         // a link from outside to a file inside
      {base + "/allowedX/file.txt", false},  // a prefix of the folder's name, not inside it
      {base + "/allowed/../outside.txt", false},
      {base + "/allowed/link-out", false},
      {base + "/allowed/sub", false},
      {base + "/allowed", false},
      {base + "/allowed/missing.txt", false},
      {base + "/allowed/forged\npostern-policy: allow /etc/passwd", false},  // still one log line
      {"allowed/file.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(checker.isPathAllowed(Wide(c.path).c_str()), c.allowed);
  }
  // An unpaired surrogate names no file: not the allowed one that U+FFFD in
  // its place would name.
  const std::u16string loneSurrogate = Wide(base + "/allowed/twin") + char16_t{0xD800} + u".txt";
  EXPECT_FALSE(checker.isPathAllowed(loneSurrogate.c_str()));
  EXPECT_TRUE(checker.isPathAllowed(Wide(base + "/allowed/twin\xEF\xBF\xBD.txt").c_str()));
  // Requests that are no path question get the protocol's failure codes.
  CPolicyPipeClient client(u"tooltest");
  for (const auto& [type, expected] : {std::pair<uint32_t, int32_t>{0, kPolicyBadRequest}, {7, kPolicyNoHandler}}) {
    SCOPED_TRACE(type);
    PolicyRequest request{};
    request.type = type;
    PolicyReply reply{};
    ASSERT_EQ(client.sendRequest(request, reply), CPolicyPipeClient::kReplyReceived);
    EXPECT_EQ(reply.result, expected);
    EXPECT_EQ(reply.type, type);
  }
  policy.kill();
  std::string log = policy.standardError();
  EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), std::size(cases) + 4) << log;
  EXPECT_NE(log.find("postern-policy: refuse: a path that is not well-formed UTF-16\n"), std::string::npos) << log;
  fs::remove_all(root);
}

// Askers that connect and say nothing, more of them than are answered at once:
// the broker's question is still answered, and each silent one is let go after
// the read time-out.
TEST(PolicyToolTest, SilentAskersHoldUpNoQuestion) {
  ScopedPipeDir pipes;
  const TempFolder folder("postern-policy-silent");
  Touch(fs::path(folder.path()) / "file.txt");
  ChildProcess policy({BuiltProgram("postern-policy"), "silenttest", folder.path()},
                      {{{"POSTERN_POLICY_READ_TIMEOUT_MS", "300"}}});
  BrokerPolicyCheckerImpl checker(BrokerPolicyCheckerImpl::kDefaultProbes, 10000);
  ASSERT_TRUE(checker.connect(u"silenttest"));
  std::vector<HANDLE> silent;
  for (int i = 0; i < 20; ++i) {
    HANDLE pipe = CreateFileW(u"\\\\.\\pipe\\XIPC_SRV\\silenttest", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    silent.push_back(pipe);
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(checker.isPathAllowed(Wide(folder.path() + "/file.txt").c_str()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  for (HANDLE pipe : silent) {
    char byte = 0;
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(pipe, &byte, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(pipe);
  }
}

// Covers a name without any folder and a name with a folder that does not exist. Both must end the
// process with status 2 instead of leaving it serving.
TEST(PolicyToolTest, RefusesToStartWithoutUsableFolders) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"name"}, std::vector<std::string>{"name", "/nonexistent/folder"}}) {
    std::vector<std::string> argv{BuiltProgram("postern-policy")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess policy(argv, {});
    EXPECT_EQ(policy.waitForExit(std::chrono::seconds(20)), 2);
  }
}

}  // namespace
