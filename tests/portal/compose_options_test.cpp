// The portal's reading of a ComposeEmail call and its per-call attachment policy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tools/portal/AttachmentPolicy.h"
#include "tools/portal/ComposeOptions.h"

namespace {

using postern::testing::TempFolder;

// The parser returns a floating reference. Sinking it gives the caller a reference of its own, to
// be dropped with g_variant_unref. The text is a format string, but a % inside quotes is plain
// text, so a quoted "a%20b.txt" passes through unchanged.
GVariant* Options(const char* text) { return g_variant_ref_sink(g_variant_new_parsed(text)); }

void Touch(const std::string& path) { std::ofstream(path) << "data"; }

// The number after "x11:" is hexadecimal, with or without 0x: 1f is 1 * 16 + 15 = 31. Zero stands
// for no usable parent, and a number is taken whole or not at all: 1g gives 0, not 1. The last
// case is 2^64, one more than the 64-bit handle can hold.
TEST(ParentWindowHandleTest, OnlyAnX11WindowNumberIsPassedOn) {
  const struct {
    const char* window;
    uint64_t handle;
  } cases[] = {
      {"x11:1f", 31}, {"x11:0x1F", 31},   {"x11:ffffffff", 0xFFFFFFFFu},
      {"", 0},        {"x11:", 0},        {"x11:0x", 0},
      {"x11:1g", 0},  {"x11:-1", 0},      {"x11:1f ", 0},
      {"X11:1f", 0},  {"wayland:abc", 0}, {"x11:10000000000000000", 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.window);
    EXPECT_EQ(ParentWindowHandle(test.window), test.handle);
  }
}

TEST(ComposeOptionsTest, EveryOptionReachesItsPlaceInTheRequest) {
  TempFolder folder("portal-options");
  Touch(folder.file("a b.txt"));
  Touch(folder.file("c.txt"));
  // The attachments cover a URI whose %20 must become a space, a plain path and a URI with the
  // host localhost. "later" and the activation token have no check below; they must merely not
  // make the call fail.
  const std::string text =
      "{'address': <'anna@example.org'>, 'addresses': <['bob@example.org']>, "
      "'cc': <['carol@example.org']>, 'bcc': <['dave@example.org']>, 'subject': <'Hi'>, "
      "'body': <'Text'>, 'activation_token': <'t'>, 'later': <uint32 3>, 'attachments': <['file://" +
      folder.file("a%20b.txt") + "', '" + folder.file("c.txt") + "', 'file://localhost" + folder.file("c.txt") + "']>}";
  GVariant* options = Options(text.c_str());
  SendMailRequest request;
  EXPECT_EQ(ReadComposeOptions(options, "x11:a", request), "");
  // The request is read after the variant is gone, so it has to hold its own text and not point
  // into the variant.
  g_variant_unref(options);
  EXPECT_EQ(request.to, (std::vector<std::string>{"anna@example.org", "bob@example.org"}));
  EXPECT_EQ(request.cc, std::vector<std::string>{"carol@example.org"});
  EXPECT_EQ(request.bcc, std::vector<std::string>{"dave@example.org"});
  EXPECT_EQ(request.subject, "Hi");
  EXPECT_EQ(request.message, "Text");
  EXPECT_EQ(request.attachments,
            (std::vector<std::string>{folder.file("a b.txt"), folder.file("c.txt"), folder.file("c.txt")}));
  EXPECT_FALSE(request.silent);
  EXPECT_EQ(request.parent, 10u);
}

TEST(ComposeOptionsTest, AnAbsentOptionSetsNothing) {
  // An empty dictionary has no entry to infer a type from, so the text must state it.
  GVariant* options = Options("@a{sv} {}");
  SendMailRequest request;
  EXPECT_EQ(ReadComposeOptions(options, "", request), "");
  g_variant_unref(options);
  EXPECT_TRUE(request.to.empty());
  // Unset, which is not the same as set to an empty text.
  EXPECT_FALSE(request.subject);
  EXPECT_FALSE(request.message);
  EXPECT_TRUE(request.attachments.empty());
}

TEST(ComposeOptionsTest, AnOptionOfTheWrongTypeIsNamed) {
  GVariant* options = Options("{'cc': <'carol@example.org'>}");
  SendMailRequest request;
  EXPECT_EQ(ReadComposeOptions(options, "", request), "option \"cc\" must be of type 'as', not 's'");
  g_variant_unref(options);
}

class AttachmentPolicyTest : public ::testing::Test {
 protected:
  AttachmentPolicyTest() : folder("portal-policy") {
    std::filesystem::create_directory(folder.file("dir"));
    Touch(folder.file("dir/handed.txt"));
    Touch(folder.file("dir/other.txt"));
    Touch(folder.file("dir/handed.txt.bak"));
    std::filesystem::create_symlink(folder.file("dir/handed.txt"), folder.file("link-to-handed"));
    std::filesystem::create_symlink(folder.file("dir/other.txt"), folder.file("link-to-other"));
  }
  TempFolder folder;
};

TEST_F(AttachmentPolicyTest, AllowsTheHandedFileByAnyNameAndNothingElse) {
  // The policy is given a link, yet must allow the file behind it, so both sides have to be
  // resolved before they are compared. The .bak file guards against a match by prefix, and the
  // folder cases against allowing what merely contains the handed file.
  AttachmentPolicy policy({folder.file("link-to-handed")});
  const struct {
    std::string path;
    bool allowed;
  } cases[] = {
      {folder.file("dir/handed.txt"), true},
      {folder.file("link-to-handed"), true},
      {folder.file("dir/../dir/./handed.txt"), true},
      {folder.path() + "//dir//handed.txt", true},
      {folder.file("dir/other.txt"), false},
      {folder.file("link-to-other"), false},
      {folder.file("dir/handed.txt.bak"), false},
      {folder.file("dir"), false},
      {folder.file("dir/"), false},
      {folder.path(), false},
      {"dir/handed.txt", false},
      {"", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    EXPECT_EQ(policy.allows(test.path), test.allowed);
  }
}

TEST_F(AttachmentPolicyTest, AHandedFileReplacedByAFolderIsRefused) {
  // The policy is made while the path is still a file. The path stays the same afterwards, so
  // allows must look at what is there when it is asked.
  AttachmentPolicy policy({folder.file("dir/handed.txt")});
  std::filesystem::remove(folder.file("dir/handed.txt"));
  std::filesystem::create_directory(folder.file("dir/handed.txt"));
  EXPECT_FALSE(policy.allows(folder.file("dir/handed.txt")));
}

}  // namespace
