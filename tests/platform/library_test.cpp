// The library loader: which copy of a library the search finds, and the error
// codes of what it cannot find.
#include "platform/library.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/error.h"

namespace {

// Built from the compile-time binary directory, so the fixtures are found whatever directory the
// test is started from.
const std::string kFixtures = std::string(POSTERN_BIN_DIR) + "/../test-libraries";

// Removes the search path after each test, since the environment belongs to the process and would
// otherwise steer the loads of the next test.
class LibraryTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("POSTERN_DLL_PATH"); }

  // The fixture's answer, or -1 when the library was not found.
  static int loadValue(const char* name) {
    HMODULE module = LoadLibraryA(name);
    if (module == nullptr) return -1;
    auto function = reinterpret_cast<int (*)()>(GetProcAddress(module, "PosternFixtureValue"));
    // The function is called before FreeLibrary, because its code may be unmapped with the last
    // reference. A library that loads but lacks the symbol gives -2, which keeps it apart from one
    // that was not found.
    int value = function ? function() : -2;
    EXPECT_TRUE(FreeLibrary(module));
    return value;
  }
};

TEST_F(LibraryTest, SearchPathDecidesWhichCopyLoads) {
  // Each fixture copy answers with its own number, so the value tells which file was loaded: 1
  // from first, 2 from second. Swapping the two directories swaps the answer, and a missing
  // directory is passed over.
  struct Case {
    std::string path;
    const char* name;
    int value;
  } cases[] = {
      {kFixtures + "/first:" + kFixtures + "/second", "posternfixture.dll", 1},
      {kFixtures + "/second:" + kFixtures + "/first", "posternfixture.dll", 2},
      {"::" + kFixtures + "/second", "PosternFixture.DLL", 2},  // stem lower-cased, empty entries skipped
      {kFixtures + "/missing:" + kFixtures + "/first", "POSTERNFIXTURE", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.name);
    setenv("POSTERN_DLL_PATH", c.path.c_str(), 1);
    EXPECT_EQ(loadValue(c.name), c.value);
  }
}

TEST_F(LibraryTest, WithoutSearchPathTheExecutableDirectoryComesFirstThenLibPostern) {
  // Clears a value the test run may have inherited from its environment, which would replace the
  // default search.
  unsetenv("POSTERN_DLL_PATH");
  EXPECT_EQ(loadValue("posternfixture.dll"), 3);        // bin/ beside the test
  EXPECT_EQ(loadValue("posternlibdirfixture.dll"), 4);  // bin/../lib/postern
}

TEST_F(LibraryTest, SearchPathExcludesEverythingElse) {
  // Neither the executable's directory nor the current directory is searched.
  ASSERT_EQ(chdir((kFixtures + "/first").c_str()), 0);
  // A variable that is set but empty still counts as a search path. The same name loads from the
  // executable's directory when the variable is unset, yet here it must not be found.
  for (const char* path : {"", ":", "/nonexistent-postern-dir"}) {
    SCOPED_TRACE(path);
    setenv("POSTERN_DLL_PATH", path, 1);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("posternfixture.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  }
}

TEST_F(LibraryTest, MissingSymbolAndBadHandles) {
  setenv("POSTERN_DLL_PATH", (kFixtures + "/first").c_str(), 1);
  HMODULE module = LoadLibraryA("posternfixture.dll");
  ASSERT_NE(module, nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "NoSuchEntryPoint"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(module));

  SetLastError(0);
  EXPECT_EQ(GetProcAddress(nullptr, "PosternFixtureValue"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Two loads give one handle with a count of two. After the first free the count is one, so the
// symbol still resolves through the other copy of the handle; the second free gives up the last
// reference.
TEST_F(LibraryTest, LoadsAreCountedUntilTheLastFree) {
  setenv("POSTERN_DLL_PATH", (kFixtures + "/first").c_str(), 1);
  HMODULE first = LoadLibraryA("posternfixture.dll");
  HMODULE second = LoadLibraryA("posternfixture.dll");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_NE(GetProcAddress(second, "PosternFixtureValue"), nullptr);
  EXPECT_TRUE(FreeLibrary(second));
}

}  // namespace
