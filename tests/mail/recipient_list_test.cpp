// Recipient texts into unresolved address lists, with the separators that the
// user's Sendmail setting chooses, through a real binding to the scriptable
// provider (whose blocks must all come back).
#include "mail/RecipientList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/MapiAllocator.h"
#include "mail/MapiObject.h"
#include "mail/RecipientResolution.h"
#include "mapi/Codes.h"
#include "mapi/Tags.h"
#include "tests/mail/TestProvider.h"
#include "tests/mail/UserRegistry.h"
#include "tests/support/ChildProcess.h"

namespace {

using postern::testing::ChildProcess;
using postern::testing::ExpectInitializationsEndedClean;
using postern::testing::Json;
using postern::testing::SendmailSetting;
using postern::testing::TestProvider;
using postern::testing::UserRegistry;

// The type is the MAPI recipient type of the slot the text came from: 1 for to, 2 for cc and 3 for
// bcc.
struct Recipient {
  std::string name;
  LONG type;
  bool operator==(const Recipient&) const = default;
};

// GoogleTest prints recipients with this when a comparison fails. The quotes make kept blanks
// visible, as in ' ben'/1.
std::ostream& operator<<(std::ostream& out, const Recipient& r) { return out << "'" << r.name << "'/" << r.type; }

// Holds copies of what the tests compare, because the list is freed and MAPI unloaded before Build
// returns.
struct Built {
  bool list = false;
  ULONG cEntries = 0;
  std::vector<Recipient> recipients;  // the entries with values, in order
  ULONG emptyEntries = 0;             // entries without values
  HRESULT status = 0;
};

// A slot's text kept in a buffer the list can point into.
struct Text {
  // With the pointer this makes three states: a slot that is left out, one given without text, and
  // one with text, which may be empty. The list differs for each of them.
  bool given = false;
  const char* text = nullptr;  // null: given without text
};

Built Build(const Text& to, const Text& cc, const Text& bcc, std::vector<std::string>* after = nullptr) {
  CMapiObject binding;
  binding.load(nullptr);
  CMapiRequestContext context = binding.openRequest(QueryParams());
  std::vector<std::string> buffers;
  for (const Text* t : {&to, &cc, &bcc}) buffers.emplace_back(t->text ? t->text : "");
  auto slot = [&](const Text& t, size_t i) -> RecipientSlot {
    if (!t.given) return std::nullopt;
    return t.text != nullptr ? buffers[i].data() : nullptr;
  };
  context.status = 7;  // shows whether building touched it
  LPADRLIST list = BuildRecipientList(slot(to, 0), slot(cc, 1), slot(bcc, 2), context);
  Built built;
  built.status = context.status;
  built.list = list != nullptr;
  if (list != nullptr) {
    built.cEntries = list->cEntries;
    for (ULONG i = 0; i < list->cEntries; ++i) {
      const ADRENTRY& entry = list->aEntries[i];
      if (entry.rgPropVals == nullptr) {
        ++built.emptyEntries;
        EXPECT_EQ(entry.cValues, 0u);
        continue;
      }
      EXPECT_EQ(entry.ulReserved1, 0u);
      EXPECT_EQ(entry.cValues, 2u);
      EXPECT_EQ(entry.rgPropVals[0].ulPropTag, PR_DISPLAY_NAME_A);
      EXPECT_EQ(entry.rgPropVals[1].ulPropTag, PR_RECIPIENT_TYPE);
      built.recipients.push_back({entry.rgPropVals[0].Value.lpszA, entry.rgPropVals[1].Value.l});
    }
  }
  if (after != nullptr) *after = buffers;
  FreeRecipientList(list, context.allocator);
  binding.unload();
  return built;
}

constexpr Text kOmitted{};
Text Given(const char* text) { return {true, text}; }

TEST(RecipientListTest, SplitsTheSlotsIntoEntries) {
  TestProvider provider;
  UserRegistry registry;  // no file: the comma separates
  const std::string longName(300, 'n');
  struct Case {
    const char* what;
    Text to, cc, bcc;
    bool list;
    ULONG cEntries;
    std::vector<Recipient> recipients;
  } cases[] = {
      {"semicolon", Given("anna;ben"), kOmitted, kOmitted, true, 2, {{"anna", 1}, {"ben", 1}}},
      {"comma keeps the blank", Given("anna, ben"), kOmitted, kOmitted, true, 2, {{"anna", 1}, {" ben", 1}}},
      {"surname first", Given("Doe, Jane"), kOmitted, kOmitted, true, 2, {{"Doe", 1}, {" Jane", 1}}},
      {"doubled separator", Given("a;;b"), kOmitted, kOmitted, true, 3, {{"a", 1}, {"b", 1}}},
      {"separators only", Given(";\n,"), kOmitted, kOmitted, true, 4, {}},
      {"empty text", Given(""), kOmitted, kOmitted, true, 1, {}},
      {"carriage return stays", Given("x\r\ny"), kOmitted, kOmitted, true, 2, {{"x\r", 1}, {"y", 1}}},
      {"tab and blanks stay", Given(" a\tb "), kOmitted, kOmitted, true, 1, {{" a\tb ", 1}}},
      {"cc alone", kOmitted, Given("x"), kOmitted, true, 1, {{"x", 2}}},
      {"all three in order",
       Given("t"),
       Given("c1;c2"),
       Given("b"),
       true,
       4,
       {{"t", 1}, {"c1", 2}, {"c2", 2}, {"b", 3}}},
      {"slots without text", Given(nullptr), Given(nullptr), Given(nullptr), true, 0, {}},
      {"no slot at all", kOmitted, kOmitted, kOmitted, false, 0, {}},
      {"long recipient used whole", Given(longName.c_str()), kOmitted, kOmitted, true, 1, {{longName, 1}}},
      // Quoting: cEntries still counts every separator, so it stays an upper bound.
      {"quoted name holds a comma",
       Given("\"Doe, Jane\" <jane@example.org>, ben"),
       kOmitted,
       kOmitted,
       true,
       3,
       {{"\"Doe, Jane\" <jane@example.org>", 1}, {" ben", 1}}},
      {"quoted name holds a semicolon and a line feed",
       Given("\"a;b\nc\" <x@y>;z"),
       kOmitted,
       kOmitted,
       true,
       4,
       {{"\"a;b\nc\" <x@y>", 1}, {"z", 1}}},
      {"an escaped quote does not close",
       Given("\"Roe \\\"Bob, Jr\\\"\" <bob@x>,c"),
       kOmitted,
       kOmitted,
       true,
       3,
       {{"\"Roe \\\"Bob, Jr\\\"\" <bob@x>", 1}, {"c", 1}}},
      {"angle brackets hold a separator",
       Given("Ann <a,b@x>;c"),
       kOmitted,
       kOmitted,
       true,
       3,
       {{"Ann <a,b@x>", 1}, {"c", 1}}},
      {"a quote that never closes protects nothing",
       Given("\"Doe, Jane;ben"),
       kOmitted,
       kOmitted,
       true,
       3,
       {{"\"Doe", 1}, {" Jane", 1}, {"ben", 1}}},
      {"a bracket that never closes protects nothing",
       Given("<a,b"),
       kOmitted,
       kOmitted,
       true,
       2,
       {{"<a", 1}, {"b", 1}}},
      {"separators around quoted names",
       Given(";;\"A, B\";\n\"C; D\",,"),
       kOmitted,
       kOmitted,
       true,
       9,
       {{"\"A, B\"", 1}, {"\"C; D\"", 1}}},
      {"quoted names in cc and bcc",
       Given("t"),
       Given("\"X, Y\" <x@y>"),
       Given("\"P; Q\" <p@q>;r"),
       true,
       6,
       {{"t", 1}, {"\"X, Y\" <x@y>", 2}, {"\"P; Q\" <p@q>", 3}, {"r", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Built built = Build(c.to, c.cc, c.bcc);
    EXPECT_EQ(built.list, c.list);
    EXPECT_EQ(built.cEntries, c.cEntries);
    EXPECT_EQ(built.recipients, c.recipients);
    EXPECT_EQ(built.emptyEntries, c.cEntries - c.recipients.size());
    EXPECT_EQ(built.status, c.list ? 0 : 7);
  }
  ExpectInitializationsEndedClean(provider, std::size(cases));
}

// The separator is overwritten with a NUL, so a caller's text is no longer whole once the list has
// been built.
TEST(RecipientListTest, CutsTheCallersTextInPlace) {
  TestProvider provider;
  UserRegistry registry;
  std::vector<std::string> after;
  Build(Given("x;y"), kOmitted, kOmitted, &after);
  EXPECT_STREQ(after[0].c_str(), "x");
  // The length of 3 is passed explicitly because the literal contains a NUL. The buffer keeps its
  // size and the "y" after the cut.
  EXPECT_EQ(after[0], std::string("x\0y", 3));
  ExpectInitializationsEndedClean(provider, 1);
}

// The bound only triggers a report and does not shorten anything: the name arrives whole at 259
// and at 260 characters, and only the latter is reported.
TEST(RecipientListTest, ReportsARecipientOfTheBoundOrLonger) {
  TestProvider provider;
  UserRegistry registry;
  for (size_t length : {259u, 260u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'r');
    testing::internal::CaptureStdout();
    Built built = Build(Given(name.c_str()), kOmitted, kOmitted);
    // The capture ends before the first ASSERT, which may leave the test, so standard output is
    // restored in every case.
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_EQ(built.recipients.size(), 1u);
    EXPECT_EQ(built.recipients[0].name, name);
    const bool reported = output.find("Expression: String greater than maxSize") != std::string::npos;
    EXPECT_EQ(reported, length == 260);
    if (reported) {
      EXPECT_NE(output.find("in function VDstrnlen_safe"), std::string::npos);
    }
  }
}

// For "a;b" the first allocation is the list block, followed by one for each entry's values. A
// failed list block gives no list at all, while a failed entry stays in the list without values.
// The status follows the last allocation: 0, failure, 0 ends with status 0, and 0, 0, failure ends
// with MAPI_E_NOT_ENOUGH_MEMORY.
TEST(RecipientListTest, AllocationFailuresLeaveEntriesWithoutValues) {
  TestProvider provider;
  UserRegistry registry;
  struct Case {
    const char* what;
    Json results;  // of MAPIAllocateBuffer, one per call
    bool list;
    std::vector<Recipient> recipients;
    ULONG emptyEntries;
    HRESULT status;
  } cases[] = {
      {"list block", {"0x8007000E"}, false, {}, 0, MAPI_E_NOT_ENOUGH_MEMORY},
      {"first entry's values, a later one succeeds", {0, "0x8007000E", 0}, true, {{"b", 1}}, 1, 0},
      {"last entry's values", {0, 0, "0x8007000E"}, true, {{"a", 1}}, 1, MAPI_E_NOT_ENOUGH_MEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    provider.writeScript({{"results", {{"MAPIAllocateBuffer", c.results}}}});
    Built built = Build(Given("a;b"), kOmitted, kOmitted);
    EXPECT_EQ(built.list, c.list);
    EXPECT_EQ(built.recipients, c.recipients);
    EXPECT_EQ(built.emptyEntries, c.emptyEntries);
    EXPECT_EQ(built.status, c.status);
  }
  ExpectInitializationsEndedClean(provider, std::size(cases));
}

TEST(RecipientListTest, TheCommaSettingComesFromUserReg) {
  TestProvider provider;
  UserRegistry registry;
  const std::string full = "Korvex Pellux";
  struct Case {
    const char* what;
    std::string file;  // empty: no file
    UserRegistry::Encoding encoding;
    bool commaSeparates;
  } cases[] = {
      {"no file", "", UserRegistry::Utf8, true},
      {"dword 1, UTF-8, LF", SendmailSetting(full, "bRemoveCommaDelimiter", "dword:00000001", "\n"), UserRegistry::Utf8,
       false},
      {"dword 1, UTF-16, CRLF", SendmailSetting(full, "bRemoveCommaDelimiter", "dword:00000001"), UserRegistry::Utf16,
       false},
      {"dword 1, UTF-16, LF", SendmailSetting(full, "bRemoveCommaDelimiter", "dword:00000001", "\n"),
       UserRegistry::Utf16, false},
      {"any non-zero number", SendmailSetting(full, "bRemoveCommaDelimiter", "dword:ffffffff"), UserRegistry::Utf16,
       false},
      {"name in another case", SendmailSetting(full, "BREMOVECOMMADELIMITER", "dword:00000001"), UserRegistry::Utf8,
       false},
      {"dword 0", SendmailSetting(full, "bRemoveCommaDelimiter", "dword:00000000"), UserRegistry::Utf16, true},
      {"text 1 is no number", SendmailSetting(full, "bRemoveCommaDelimiter", "\"1\""), UserRegistry::Utf16, true},
      {"binary is no number", SendmailSetting(full, "bRemoveCommaDelimiter", "hex:01,00,00,00"), UserRegistry::Utf8,
       true},
      {"the Lite key is not this program's", SendmailSetting("Pellux Lite", "bRemoveCommaDelimiter", "dword:00000001"),
       UserRegistry::Utf8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file.empty()) {
      registry.remove();
    } else {
      registry.write(c.file, c.encoding);
    }
    Built built = Build(Given("Doe, Jane;Roe"), kOmitted, kOmitted);
    std::vector<Recipient> expected = c.commaSeparates ? std::vector<Recipient>{{"Doe", 1}, {" Jane", 1}, {"Roe", 1}}
                                                       : std::vector<Recipient>{{"Doe, Jane", 1}, {"Roe", 1}};
    EXPECT_EQ(built.recipients, expected);
    EXPECT_EQ(built.cEntries, c.commaSeparates ? 3u : 2u);
    // A quoted name is one recipient whatever the setting says.
    EXPECT_EQ(Build(Given("\"Doe, Jane\" <jane@example.org>;Roe"), kOmitted, kOmitted).recipients,
              (std::vector<Recipient>{{"\"Doe, Jane\" <jane@example.org>", 1}, {"Roe", 1}}));
    EXPECT_EQ(ReadSendmailBoolSetting(kRemoveCommaDelimiterValue, false), !c.commaSeparates);
  }
  ExpectInitializationsEndedClean(provider, 2 * std::size(cases));
}

// Run as a child from a copy of this program: exits 11 when the setting is true, 10 otherwise.
TEST(RecipientListTest, ChildReportsTheSetting) {
  // In an ordinary run the exit below would end the whole test program, so the test skips unless
  // its parent has set the variable.
  if (std::getenv("POSTERN_REPORT_SENDMAIL_SETTING") == nullptr)
    GTEST_SKIP() << "run by ReadsTheLiteKeyFromALiteFolder";
  // _Exit ends the process at once, so the code reaches the parent without GoogleTest replacing
  // it. A skipped or failed run would end with 0 or 1 and cannot be mistaken for 10 or 11.
  std::_Exit(ReadSendmailBoolSetting(kRemoveCommaDelimiterValue, false) ? 11 : 10);
}

// The file gives the two keys opposite values, 1 under the Lite key and 0 under the other, so the
// child's exit code tells which one was read. The choice depends on where the program lies, hence
// the copies in different folders.
TEST(RecipientListTest, ReadsTheLiteKeyFromALiteFolder) {
  UserRegistry registry;
  registry.write(SendmailSetting("Pellux Lite", "bRemoveCommaDelimiter", "dword:00000001") +
                     "[HKEY_CURRENT_USER\\Software\\Korvex\\Korvex Pellux\\11.0\\Sendmail]\r\n"
                     "\"bRemoveCommaDelimiter\"=dword:00000000\r\n",
                 UserRegistry::Utf16);
  char self[4096] = {};
  // readlink does not terminate its result. The zeroed array and the byte held back from the size
  // ensure that the path ends with a NUL.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  struct Case {
    const char* folder;
    bool lite;
  } cases[] = {
      {"Lite", true},
      {"lite", false},   // the marker is compared case-sensitively
      {"Lite2", false},  // "\Lite\" as a whole folder name only
      {"Other", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // The marker folder sits above "bin", so it has to be recognized in the middle of the
    // program's path and not just as its immediate folder.
    std::filesystem::path dir = std::filesystem::path(registry.folder.path()) / c.folder / "bin";
    std::filesystem::create_directories(dir);
    std::filesystem::path copy = dir / "recipient_list_test";
    std::filesystem::copy_file(self, copy, std::filesystem::copy_options::overwrite_existing);
    // The filter limits the child to the reporting test, which also keeps it from running this
    // test again and starting children of its own.
    ChildProcess child({copy.string(), "--gtest_filter=RecipientListTest.ChildReportsTheSetting"},
                       {.environment = {{"POSTERN_REPORT_SENDMAIL_SETTING", "1"}}});
    EXPECT_EQ(child.waitForExit(std::chrono::seconds(30)), c.lite ? 11 : 10);
  }
}

}  // namespace
