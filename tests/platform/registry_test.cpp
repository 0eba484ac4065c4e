// HKEY_CURRENT_USER over a registry export file, read through the Win32 calls.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tests/support/TempFolder.h"

namespace {

// Gives the UTF-16LE bytes that a string value holds, low byte first: U+00FC becomes FC 00. No
// terminator is added, so callers append u'\0' where the stored value has one.
std::vector<BYTE> Bytes(const std::u16string& text) {
  std::vector<BYTE> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  return bytes;
}

// Little-endian, as REG_DWORD data is stored: 0x1a becomes 1A 00 00 00.
std::vector<BYTE> Dword(DWORD value) {
  return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
          static_cast<BYTE>(value >> 24)};
}

// A private folder with the registry file that POSTERN_REGISTRY_FILE names.
class Registry : public testing::Test {
 protected:
  // Points the variable at a file that does not exist yet. A test that never calls writeFile
  // therefore runs against a missing file.
  void SetUp() override {
    owner_ = std::make_unique<postern::testing::TempFolder>("postern-registry");
    folder_ = owner_->path();
    path_ = owner_->file("user.reg");
    setenv("POSTERN_REGISTRY_FILE", path_.c_str(), 1);
  }
  // Unsets the variable before the folder goes, so that no later test is led to a deleted path.
  void TearDown() override {
    unsetenv("POSTERN_REGISTRY_FILE");
    owner_.reset();
  }
  // Replaces the whole file; an empty path means the fixture's own file. Binary mode keeps the
  // line ends as given, and the temporary stream is closed at the end of the statement, so the
  // next open of a key sees the full text.
  void writeFile(const std::string& bytes, const std::string& path = "") const {
    std::ofstream(path.empty() ? path_ : path, std::ios::binary) << bytes;
  }

  // The defaults show which call failed: when the key cannot be opened, type stays 0 and data
  // stays empty.
  struct Read {
    LSTATUS status = -1;
    DWORD type = 0;
    std::vector<BYTE> data;
  };
  // Opens `key` below HKEY_CURRENT_USER and reads `value` from it.
  static Read query(const char16_t* key, const char16_t* value) {
    // Each call opens the key afresh, so it sees the file and the environment as they are now.
    // This lets a test rewrite the file between two queries.
    Read read;
    HKEY opened = nullptr;
    read.status = RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened);
    if (read.status != ERROR_SUCCESS) return read;
    // Values in these tests must fit in 256 bytes; a longer one would come back as
    // ERROR_MORE_DATA.
    BYTE buffer[256] = {};
    DWORD size = sizeof buffer;
    read.status = RegQueryValueExW(opened, value, nullptr, &read.type, buffer, &size);
    // size went in as the capacity and now holds the number of bytes stored.
    if (read.status == ERROR_SUCCESS) read.data.assign(buffer, buffer + size);
    EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
    return read;
  }

  std::unique_ptr<postern::testing::TempFolder> owner_;

  std::string folder_;
  std::string path_;
};

// The same key and two values are written in four encodings, and every form must give identical
// results.
TEST_F(Registry, ReadsUtf8AndUtf16FilesWithEitherLineEnd) {
  // [HKEY_CURRENT_USER\S], "v"=dword:0000001a, "t"="ü" in each form.
  static const char utf16CrlfBytes[] =
      "\xFF\xFE"
      "R\0E\0G\0E\0D\0I\0T\0"
      "4\0\r\0\n\0"
      "[\0H\0K\0E\0Y\0_\0C\0U\0R\0R\0E\0N\0T\0_\0U\0S\0E\0R\0\\\0S\0]\0\r\0\n\0"
      "\"\0v\0\"\0=\0d\0w\0o\0r\0d\0:\0"
      "0\0"
      "0\0"
      "0\0"
      "0\0"
      "0\0"
      "0\0"
      "1\0a\0\r\0\n\0"
      "\"\0t\0\"\0=\0\"\0\xFC\0\"\0\r\0\n\0";
  // The zero digits stand in literals of their own because a digit straight after \0 would be read
  // as part of the same octal escape.
  static const char utf16LfBytes[] =
      "\xFF\xFE"
      "R\0E\0G\0E\0D\0I\0T\0"
      "4\0\n\0"
      "[\0H\0K\0E\0Y\0_\0C\0U\0R\0R\0E\0N\0T\0_\0U\0S\0E\0R\0\\\0S\0]\0\n\0"
      "\"\0v\0\"\0=\0d\0w\0o\0r\0d\0:\0"
      "0\0"
      "0\0"
      "0\0"
      "0\0"
      "0\0"
      "0\0"
      "1\0a\0\n\0"
      "\"\0t\0\"\0=\0\"\0\xFC\0\"\0";
  // The length is passed because the text is full of zero bytes, and a plain conversion from char*
  // would stop at the first one. The -1 drops the terminator that the compiler adds to the
  // literal.
  const std::string utf16Crlf(utf16CrlfBytes, sizeof utf16CrlfBytes - 1);
  const std::string utf16Lf(utf16LfBytes, sizeof utf16LfBytes - 1);
  const std::string utf8Lf =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\S]\n\"v\"=dword:0000001a\n\"t\"=\"\xC3\xBC\"\n";
  const std::string utf8BomCrlf =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\S]\r\n"
      "\"v\"=dword:0000001a\r\n\"t\"=\"\xC3\xBC\"\r\n";
  struct Case {
    const char* what;
    const std::string& bytes;
  } cases[] = {
      {"UTF-16LE, CRLF", utf16Crlf},
      {"UTF-16LE, LF, no last line end", utf16Lf},
      {"UTF-8, LF", utf8Lf},
      {"UTF-8 with its mark, CRLF", utf8BomCrlf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(c.bytes);
    // The file says S and v: key and value names match without regard to case, and a trailing
    // backslash on the key is ignored.
    Read number = query(u"s\\", u"V");
    EXPECT_EQ(number.status, ERROR_SUCCESS);
    EXPECT_EQ(number.type, REG_DWORD);
    EXPECT_EQ(number.data, Dword(26));
    Read text = query(u"S", u"t");
    EXPECT_EQ(text.status, ERROR_SUCCESS);
    EXPECT_EQ(text.type, REG_SZ);
    // The UTF-8 bytes C3 BC must be decoded to the single unit 00FC, so the data is FC 00 00 00
    // with the terminator, the same as from the UTF-16 files.
    EXPECT_EQ(text.data, Bytes(std::u16string(u"\u00FC") + u'\0'));
  }
}

// A line that cannot be read costs only itself: the lines after it still count.
TEST_F(Registry, PassesOverLinesThatDoNotParse) {
  // The order of these lines matters. "Twice" and "twice" are one value, so the later 2 wins, and
  // "gone" is set and then deleted. The broken heading does not end the section before it, so
  // "stillKorvex" still lands in Korvex. The heading with a minus removes the key together with
  // its subkey Deep. The last heading opens Korvex again and adds to it without losing what was
  // there.
  writeFile(
      "REGEDIT4\n"
      "[HKEY_CURRENT_USER\\Software\\Korvex]\n"
      "\"tooLong\"=dword:123456789\n"
      "\"notHex\"=dword:xyz\n"
      "\"open\"=\"no closing quote\n"
      "just some words\n"
      "\"badByte\"=hex:0g\n"
      "\"trailing\"=\"x\" y\n"
      "\"noEquals\" dword:1\n"
      "\"short\"=dword:1a\n"
      "\"quoted\"=\"say \\\"hi\\\" C:\\\\\"\n"
      "; a comment\n"
      "\"blob\"=hex:01,02,\\\n"
      "  03,04\n"
      "\"quad\"=hex(b):01,00,00,00,00,00,00,00\n"
      "@=\"default\"\n"
      "\"Twice\"=dword:1\n"
      "\"twice\"=dword:2\n"
      "\"gone\"=dword:1\n"
      "\"gone\"=-\n"
      "[broken\n"
      "\"stillKorvex\"=dword:3\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Korvex]\n"
      "\"machine\"=dword:1\n"
      "[HKEY_CURRENT_USER\\Software\\Removed\\Deep]\n"
      "\"x\"=dword:1\n"
      "[-HKEY_CURRENT_USER\\Software\\Removed]\n"
      "[HKEY_CURRENT_USER\\Software\\Korvex]\n"
      "\"last\"=dword:4\n");
  // The expected type and data matter only where status is ERROR_SUCCESS; the failing rows fill
  // them with 0 and nothing. A dword may have fewer than eight digits (1a gives 26) but not nine,
  // and a backslash at the end of a hex line joins the next, giving 1, 2, 3, 4. A null value name
  // and an empty one both mean the default value.
  struct Case {
    const char16_t* key;
    const char16_t* value;
    LSTATUS status;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {u"Software\\Korvex", u"tooLong", ERROR_FILE_NOT_FOUND, 0, {}},
      {u"Software\\Korvex", u"notHex", ERROR_FILE_NOT_FOUND, 0, {}},
      {u"Software\\Korvex", u"open", ERROR_FILE_NOT_FOUND, 0, {}},
      {u"Software\\Korvex", u"badByte", ERROR_FILE_NOT_FOUND, 0, {}},
      {u"Software\\Korvex", u"trailing", ERROR_FILE_NOT_FOUND, 0, {}},
      {u"Software\\Korvex", u"noEquals", ERROR_FILE_NOT_FOUND, 0, {}},
      {u"Software\\Korvex", u"short", ERROR_SUCCESS, REG_DWORD, Dword(0x1a)},
      {u"Software\\Korvex", u"quoted", ERROR_SUCCESS, REG_SZ, Bytes(std::u16string(u"say \"hi\" C:\\") + u'\0')},
      {u"Software\\Korvex", u"blob", ERROR_SUCCESS, REG_BINARY, {1, 2, 3, 4}},
      {u"Software\\Korvex", u"quad", ERROR_SUCCESS, REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
      {u"Software\\Korvex", nullptr, ERROR_SUCCESS, REG_SZ, Bytes(std::u16string(u"default") + u'\0')},
      {u"Software\\Korvex", u"", ERROR_SUCCESS, REG_SZ, Bytes(std::u16string(u"default") + u'\0')},
      {u"Software\\Korvex", u"TWICE", ERROR_SUCCESS, REG_DWORD, Dword(2)},
      {u"Software\\Korvex", u"gone", ERROR_FILE_NOT_FOUND, 0, {}},
      {u"Software\\Korvex", u"stillKorvex", ERROR_SUCCESS, REG_DWORD, Dword(3)},
      {u"Software\\Korvex", u"machine", ERROR_FILE_NOT_FOUND, 0, {}},
      {u"Software\\Korvex", u"last", ERROR_SUCCESS, REG_DWORD, Dword(4)},
      {u"SOFTWARE", u"short", ERROR_FILE_NOT_FOUND, 0, {}},  // the key exists, with no values
      {u"Software\\Removed", u"x", ERROR_FILE_NOT_FOUND, 0, {}},
      {u"Software\\Removed\\Deep", u"x", ERROR_FILE_NOT_FOUND, 0, {}},
      {u"Software\\Korvex\\Missing", u"short", ERROR_FILE_NOT_FOUND, 0, {}},
  };
  for (const Case& c : cases) {
    // Used for the trace message only; the query below still gets the null pointer. Narrowing unit
    // by unit works because these names are ASCII.
    const std::u16string name = c.value ? c.value : u"(null)";
    SCOPED_TRACE(testing::Message() << "value " << std::string(name.begin(), name.end()));
    Read read = query(c.key, c.value);
    EXPECT_EQ(read.status, c.status);
    if (c.status != ERROR_SUCCESS) continue;
    EXPECT_EQ(read.type, c.type);
    EXPECT_EQ(read.data, c.data);
  }
  HKEY key = nullptr;
  // No heading names Software alone; the key exists as the parent of the keys below it.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Removed", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // key still held the handle closed above, so this shows that a failed open sets the result to
  // null.
  EXPECT_EQ(key, nullptr);
}

// Neither a path with no file nor one that names a directory is an error of its own: keys below
// the root are simply not found.
TEST_F(Registry, MissingOrUnreadableFileIsAnEmptyHive) {
  const std::string directory = folder_ + "/a-directory";
  std::filesystem::create_directory(directory);
  for (const std::string& path : {path_, directory}) {
    SCOPED_TRACE(path);
    // Replaces the path from SetUp for this round; TearDown unsets the variable whichever path was
    // last.
    setenv("POSTERN_REGISTRY_FILE", path.c_str(), 1);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // The hive's root is always there, empty.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD size = 4;
    DWORD value = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"x", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
}

TEST_F(Registry, FollowsTheWin32ContractOfItsCalls) {
  writeFile("REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"text\"=\"abc\"\n\"n\"=dword:7\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"K", 0, KEY_READ, &key), ERROR_SUCCESS);

  // With no buffer the call succeeds and reports type and size, so a caller can ask first and
  // allocate afterwards.
  DWORD type = 0;
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 8u);  // "abc" and the terminator in UTF-16
  BYTE small[4];
  // size is read as the capacity, 4, and written as the number of bytes needed, 8. It has to be
  // set again before each call that passes a buffer.
  size = sizeof small;
  type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"text", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, REG_SZ);
  DWORD reserved = 0;
  // The reserved argument must be null, a buffer without a size has no known capacity, and an open
  // needs somewhere to put its result.
  EXPECT_EQ(RegQueryValueExW(key, u"n", &reserved, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key, u"n", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"K", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

  // An open key keeps the file as it was; the next open reads it anew, also from a key opened before.
  writeFile("REGEDIT4\n[HKEY_CURRENT_USER\\K\\Sub]\n\"n\"=dword:8\n");
  // The rewritten file no longer has "n" directly in K, so the 7 can only come from what the open
  // key kept.
  DWORD value = 0;
  size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, u"n", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 7u);
  HKEY sub = nullptr;
  // K had no subkey when key was opened. Finding it shows that opening through an old key searches
  // the new file, starting from that key's path.
  ASSERT_EQ(RegOpenKeyExW(key, u"sub", 0, KEY_READ, &sub), ERROR_SUCCESS);
  // size is still 4 from the query before, which is the capacity this one needs.
  EXPECT_EQ(RegQueryValueExW(sub, u"n", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 8u);

  EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A closed key must be recognised as such by all three calls, and not taken for a live one.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(key, u"n", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(key, u"Sub", 0, KEY_READ, &sub), ERROR_INVALID_HANDLE);
  // The predefined root is not an opened key, so closing it succeeds, and it remains usable.
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(Registry, FindsTheFileThroughTheEnvironment) {
  const std::string config = folder_ + "/config";
  const std::string home = folder_ + "/home";
  std::filesystem::create_directories(config + "/postern");
  std::filesystem::create_directories(home + "/.config/postern");
  // The three files hold the same value name with different text, so the text read back tells
  // which file was chosen.
  writeFile("REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"from\"=\"xdg\"\n", config + "/postern/user.reg");
  writeFile("REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"from\"=\"home\"\n", home + "/.config/postern/user.reg");
  writeFile("REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"from\"=\"explicit\"\n");
  // The value is copied at once, because the pointer from getenv may no longer hold after the
  // setenv below.
  const char* savedHome = getenv("HOME");
  const std::string oldHome = savedHome ? savedHome : "";
  // HOME points to the test folder throughout, so the last two cases cannot reach the real user's
  // file.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  struct Case {
    const char* what;
    bool explicitFile;
    const char* xdg;  // null: unset
    std::u16string from;
  } cases[] = {
      {"POSTERN_REGISTRY_FILE first", true, config.c_str(), u"explicit"},
      {"then XDG_CONFIG_HOME", false, config.c_str(), u"xdg"},
      {"an empty XDG_CONFIG_HOME counts as unset", false, "", u"home"},
      {"then HOME", false, nullptr, u"home"},
  };
  // Both variables are set or unset on each round, so no case depends on what the one before it
  // left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.explicitFile) {
      setenv("POSTERN_REGISTRY_FILE", path_.c_str(), 1);
    } else {
      unsetenv("POSTERN_REGISTRY_FILE");
    }
    if (c.xdg) {
      setenv("XDG_CONFIG_HOME", c.xdg, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    Read read = query(u"K", u"from");
    EXPECT_EQ(read.status, ERROR_SUCCESS);
    EXPECT_EQ(read.data, Bytes(c.from + u'\0'));
  }
  // Only these two are put back here; TearDown unsets the variable for the explicit file.
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", oldHome.c_str(), 1);
}

}  // namespace
