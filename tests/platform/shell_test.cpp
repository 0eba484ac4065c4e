#include "platform/shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TempFolder.h"
#include "tests/support/WideText.h"

namespace {

namespace fs = std::filesystem;
using postern::testing::Wide;

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() : folder("postern-shell"), root(folder.path()) {
    fs::create_directory(root + "/folder");
    std::ofstream(root + "/folder/report.final.pdf") << "x";
    std::ofstream(root + "/folder/B\xC3\xBCro") << "x";
    std::ofstream(root + "/folder/twin\xEF\xBF\xBD") << "x";  // U+FFFD in its name
    fs::create_symlink(root + "/missing", root + "/dangling");
  }
  postern::testing::TempFolder folder;
  std::string root;
};

TEST_F(ShellTest, DisplayNameIsTheBaseNameOfAnExistingFile) {
  // The extension is kept, trailing slashes are dropped, and the root, which has no last part, is
  // its own name. The UTF-8 bytes C3 BC must arrive as the single unit U+00FC.
  const struct {
    std::string path;
    std::u16string name;
  } cases[] = {
      {root + "/folder/report.final.pdf", u"report.final.pdf"},
      {root + "/folder/./report.final.pdf", u"report.final.pdf"},
      {root + "/folder/B\xC3\xBCro", u"B\u00FCro"},
      {root + "/folder//", u"folder"},
      {"/", u"/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SHFILEINFOW info{};
    EXPECT_NE(SHGetFileInfoW(Wide(c.path).c_str(), 0, &info, sizeof info, SHGFI_DISPLAYNAME), 0u);
    EXPECT_EQ(std::u16string(info.szDisplayName), c.name);
  }
}

TEST_F(ShellTest, FailsWithoutAFileAndLeavesTheRecordAlone) {
  const std::u16string existing = Wide(root + "/folder/report.final.pdf");
  const struct {
    const char* name;
    std::u16string path;
    UINT size;
    UINT flags;
  } cases[] = {
      {"missing file", Wide(root + "/folder/missing.pdf"), sizeof(SHFILEINFOW), SHGFI_DISPLAYNAME},
      {"below a file", Wide(root + "/folder/report.final.pdf/x"), sizeof(SHFILEINFOW), SHGFI_DISPLAYNAME},
      {"dangling link", Wide(root + "/dangling"), sizeof(SHFILEINFOW), SHGFI_DISPLAYNAME},
      // Not the file with U+FFFD in the surrogate's place.
      {"unpaired surrogate", Wide(root + "/folder/twin") + char16_t{0xD800}, sizeof(SHFILEINFOW), SHGFI_DISPLAYNAME},
      {"empty path", u"", sizeof(SHFILEINFOW), SHGFI_DISPLAYNAME},
      {"record too small", existing, sizeof(SHFILEINFOW) - 1, SHGFI_DISPLAYNAME},
      {"another flag", existing, sizeof(SHFILEINFOW), SHGFI_DISPLAYNAME | 0x100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SHFILEINFOW info{};
    info.szDisplayName[0] = u'?';
    EXPECT_EQ(SHGetFileInfoW(c.path.c_str(), 0, &info, c.size, c.flags), 0u);
    EXPECT_EQ(info.szDisplayName[0], u'?');
  }
  SHFILEINFOW info{};
  EXPECT_EQ(SHGetFileInfoW(nullptr, 0, &info, sizeof info, SHGFI_DISPLAYNAME), 0u);
  EXPECT_EQ(SHGetFileInfoW(existing.c_str(), 0, nullptr, sizeof info, SHGFI_DISPLAYNAME), 0u);
}

}  // namespace
