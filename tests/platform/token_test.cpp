#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/extensions.h"
#include "platform/handle.h"
#include "platform/linux/security_descriptor.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/thread.h"
#include "platform/version.h"

namespace {

// The SID text of a token, through the size query and the conversion.
std::string TokenSidText(HANDLE token) {
  DWORD size = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_GT(size, sizeof(TOKEN_USER));
  std::vector<BYTE> buffer(size);
  DWORD written = 0;
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &written)) return "GetTokenInformation failed";
  EXPECT_EQ(written, size);
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return "no text";
  std::string result = text;
  EXPECT_EQ(LocalFree(text), nullptr);
  return result;
}

std::string UserSid(uint32_t uid) { return "S-1-22-1-" + std::to_string(uid); }

TEST(Token, ProcessTokenIsTheEffectiveUser) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_EQ(TokenSidText(token), UserSid(geteuid()));
  EXPECT_TRUE(CloseHandle(token));
  EXPECT_FALSE(CloseHandle(token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Token, SizeQueryReportsTheSizeForAShortBuffer) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD needed = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  std::vector<BYTE> shortBuffer(needed - 1);
  DWORD reported = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, shortBuffer.data(), needed - 1, &reported));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(reported, needed);
  EXPECT_FALSE(GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(2), nullptr, 0, &reported));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(token);
  // Not a token at all.
  EXPECT_FALSE(GetTokenInformation(GetCurrentProcess(), TokenUser, nullptr, 0, &reported));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Token, ThreadTokenExistsOnlyWhileImpersonating) {
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
  EXPECT_FALSE(postern::platform::ImpersonatedUid());

  ASSERT_TRUE(ImpersonateUid(4242));
  EXPECT_EQ(postern::platform::ImpersonatedUid(), 4242u);
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(TokenSidText(token), UserSid(4242));
  CloseHandle(token);
  // The process token is unchanged, and other threads do not impersonate.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_EQ(TokenSidText(token), UserSid(geteuid()));
  CloseHandle(token);
  DWORD otherError = 0;
  std::thread([&] {
    HANDLE other = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &other)) otherError = GetLastError();
  }).join();
  EXPECT_EQ(otherError, ERROR_NO_TOKEN);

  ASSERT_TRUE(RevertToSelf());
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
  EXPECT_FALSE(postern::platform::ImpersonatedUid());
}

TEST(Token, SidConversionRejectsAnInvalidSid) {
  const BYTE badRevision[] = {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  const BYTE tooManyParts[] = {1, 16, 0, 0, 0, 0, 0, 5};
  LPSTR text = nullptr;
  for (const BYTE* sid : {badRevision, tooManyParts}) {
    EXPECT_FALSE(ConvertSidToStringSidA(const_cast<BYTE*>(sid), &text));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
  }
  const BYTE system[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  ASSERT_TRUE(ConvertSidToStringSidA(const_cast<BYTE*>(system), &text));
  EXPECT_STREQ(text, "S-1-5-18");
  LocalFree(text);
}

class Version : public ::testing::Test {
 protected:
  void TearDown() override { SetReportedOsMajorVersionForTesting(0); }
};

TEST_F(Version, ReportsTenUnlessATestSetsAnother) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);

  SetReportedOsMajorVersionForTesting(5);
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  SetReportedOsMajorVersionForTesting(0);
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 10u);

  OSVERSIONINFOEXA extended{};
  extended.dwOSVersionInfoSize = sizeof extended;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&extended)));
  EXPECT_EQ(extended.dwMajorVersion, 10u);
}

TEST_F(Version, OtherSizesAreRefused) {
  for (DWORD size : {0u, 147u, 149u, 155u, 157u}) {
    SCOPED_TRACE(size);
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = size;
    EXPECT_FALSE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info)));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(info.dwMajorVersion, 0u);
  }
}

// The child half of the next test: reports the major version as its exit status.
TEST_F(Version, ChildReportsMajorVersion) {
  if (std::getenv("POSTERN_TOKEN_TEST_CHILD") == nullptr) GTEST_SKIP() << "runs as a child of the next test";
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  _exit(GetVersionExA(&info) ? static_cast<int>(info.dwMajorVersion) : 255);
}

TEST_F(Version, EnvironmentSetsTheMajorVersionOfAProcess) {
  struct Case {
    const char* value;
    int major;
  };
  for (const Case& c : {Case{"5", 5}, Case{"6", 6}, Case{"", 10}, Case{"five", 10}, Case{"0", 10}}) {
    SCOPED_TRACE(c.value);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      freopen("/dev/null", "w", stdout);
      setenv("POSTERN_TOKEN_TEST_CHILD", "1", 1);
      setenv("POSTERN_REPORTED_OS_MAJOR_VERSION", c.value, 1);
      execl("/proc/self/exe", "token_test", "--gtest_filter=Version.ChildReportsMajorVersion", nullptr);
      _exit(254);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.major);
  }
}

}  // namespace
