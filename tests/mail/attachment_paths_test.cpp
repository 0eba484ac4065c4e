/*
 * Checks the two text steps behind an attachment list: cutting the request's value into paths, and
 * taking from each path the name an attachment gets. Both work on UTF-16 text alone, so the paths
 * in the tables need not exist. The tables pair ordinary values with lengths just below and at
 * each limit, where the result turns empty instead of being shortened.
 */
#include "mail/AttachmentPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds texts of an exact length for the limit cases.
std::u16string Units(size_t count, char16_t unit = u'a') { return std::u16string(count, unit); }

// A value must be shorter than kAttachmentValueUnits; at that length no path is returned, not even
// a shortened one.
TEST(AttachmentPathsTest, SplitsAtSemicolonsWithoutEmptyPaths) {
  const struct {
    const char* name;
    std::u16string value;
    std::vector<std::u16string> paths;
  } cases[] = {
      {"one path", u"/tmp/a.txt", {u"/tmp/a.txt"}},
      {"doubled, leading and trailing separators", u";;/tmp/a.txt;;;", {u"/tmp/a.txt"}},
      {"two paths in order", u"/tmp/b.txt;;/tmp/a b.txt", {u"/tmp/b.txt", u"/tmp/a b.txt"}},
      {"only separators", u";;;", {}},
      {"blanks are part of a path", u" ; ", {u" ", u" "}},
      {"largest value", Units(kAttachmentValueUnits - 1), {Units(kAttachmentValueUnits - 1)}},
      {"value one unit too long", Units(kAttachmentValueUnits), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitAttachmentPaths(c.value), c.paths);
  }
}

TEST(AttachmentPathsTest, TakesAtMostTwoHundredPaths) {
  std::u16string value;
  // Each round adds six units such as ";/p/A;", so neighbouring paths have two separators between
  // them. The letter repeats every 26 paths and shows which position was kept last.
  for (int i = 0; i < 250; ++i) value += u";/p/" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u";";
  const std::vector<std::u16string> paths = SplitAttachmentPaths(value);
  // Checked first because front() and back() need a vector that is not empty.
  ASSERT_EQ(paths.size(), kMaxAttachmentPaths);
  EXPECT_EQ(paths.front(), u"/p/A");
  EXPECT_EQ(paths.back(), u"/p/R");  // the 200th: 199 % 26 == 17
}

// The extension is measured with its dot: "." and 255 units make 256 and give no name. The joined
// name has the same limit, so 200 + 1 + 54 = 255 fits and 200 + 1 + 60 = 261 does not. A colon
// separates only after a drive letter.
TEST(AttachmentPathsTest, FileNameIsTheLastComponentWhenItsPartsFit) {
  const std::u16string longest = Units(kFileNameUnits - 1);
  const struct {
    const char* name;
    std::u16string path;
    std::u16string fileName;
  } cases[] = {
      {"slash", u"/home/user/report.pdf", u"report.pdf"},
      {"backslash", u"C:\\Users\\me\\report.final.pdf", u"report.final.pdf"},
      {"drive only", u"C:report.pdf", u"report.pdf"},
      {"colon inside a name", u"/tmp/a:b.txt", u"a:b.txt"},
      {"no extension", u"/tmp/README", u"README"},
      {"only an extension", u"/tmp/.profile", u".profile"},
      {"trailing separator", u"/tmp/folder/", u""},
      {"255 units", u"/tmp/" + longest, longest},
      {"256 units", u"/tmp/" + Units(kFileNameUnits), u""},
      {"extension of 256 units", u"/tmp/." + longest, u""},
      {"name and extension fit, joined they do not", u"/tmp/" + Units(200) + u"." + Units(60), u""},
      {"joined exactly 255 units", u"/tmp/" + Units(200) + u"." + Units(54), Units(200) + u"." + Units(54)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AttachmentFileName(c.path), c.fileName);
  }
}

}  // namespace
