// The front doors' check of an attachment against real files of each kind: only
// a readable regular file with data of its own and a UTF-8 path, within the
// policy path limit when a policy broker is asked, passes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/AttachmentCheck.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using postern::testing::TempFolder;

TEST(AttachmentCheckTest, OnlyAReadableRegularFileWithDataOfItsOwnPasses) {
  const TempFolder folder("attachment-check");
  const std::string base = folder.path();
  std::ofstream(base + "/report.txt") << "report";
  std::ofstream(base + "/empty.txt").flush();
  fs::create_directory(base + "/folder");
  ASSERT_EQ(mkfifo((base + "/fifo").c_str(), 0600), 0);
  fs::create_symlink(base + "/report.txt", base + "/link");
  // A path of 260 UTF-16 units: one too many for a policy broker.
  std::string deep = base;
  while (deep.size() < 200) deep += "/d";
  fs::create_directories(deep);
  std::string longPath = deep + "/";
  longPath += std::string(260 - longPath.size(), 'x');
  std::ofstream(longPath) << "long";
  ASSERT_EQ(longPath.size(), 260u);
  // A real file, but the broker, which takes paths as UTF-8, could not name it.
  std::ofstream(base + "/caf\xE9.txt") << "Latin-1 name";

  struct Case {
    std::string path;
    bool policyAsked;
    const char* problem;  // the start of the reason; "" passes
  } cases[] = {
      {base + "/report.txt", true, ""},
      {base + "/empty.txt", true, ""},
      {base + "/link", true, ""},
      {longPath, false, ""},
      {longPath, true, "the path is longer than the broker takes (260 UTF-16 units; at most 259)"},
      {"/proc/self/environ", true, "a file of the kernel's"},
      {"/proc/self/status", false, "a file of the kernel's"},
      {base + "/caf\xE9.txt", false, "not a UTF-8 path"},
      {base + "/caf\xE9.txt", true, "not a UTF-8 path"},
      {base + "/fifo", true, "not a regular file"},
      {base + "/folder", true, "not a regular file"},
      {"/dev/null", true, "not a regular file"},
      {base + "/missing.txt", true, "no such file"},
      {base + "/report.txt/below", true, "no such file"},
      {"report.txt", true, "not an absolute path"},
      {"", true, "not an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string problem = AttachmentProblem(c.path, c.policyAsked);
    EXPECT_EQ(problem.substr(0, std::strlen(c.problem)), c.problem) << problem;
    if (*c.problem != '\0') {
      EXPECT_NE(problem.find(c.path), std::string::npos) << problem;
    }
  }
  if (fs::exists("/sys/kernel/address_bits")) {
    EXPECT_EQ(AttachmentProblem("/sys/kernel/address_bits", true).rfind("a file of the kernel's", 0), 0u);
  }
  if (geteuid() != 0) {
    fs::permissions(base + "/report.txt", fs::perms::none);
    EXPECT_EQ(AttachmentProblem(base + "/report.txt", true).rfind("cannot be read (Permission denied)", 0), 0u);
  }
}

}  // namespace
