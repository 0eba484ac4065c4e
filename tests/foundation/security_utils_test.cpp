/*
 * Checks the security attributes built for the current user by comparing the resulting descriptor
 * with one converted from the expected SDDL text. The fixture's Build runs the operation and
 * checks the record; the tests vary the reported OS version and the thread's user around it. The
 * caller owns the returned descriptor, and each test hands it to a CLocalFreeGuard.
 */
#include "foundation/SecurityUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/extensions.h"
#include "platform/linux/security_descriptor.h"
#include "platform/memory.h"
#include "platform/security.h"
#include "platform/version.h"

namespace {

std::string UserSid(uint32_t uid) { return "S-1-22-1-" + std::to_string(uid); }

// The descriptor's bytes equal those of the converted text: the layout is a
// pure function of the text, so this pins the text the operation built.
void ExpectDescriptorOf(PSECURITY_DESCRIPTOR actual, const std::string& text) {
  PSECURITY_DESCRIPTOR expected = nullptr;
  ULONG length = 0;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1, &expected, &length));
  // The length is that of the expected descriptor, so the actual one must be at least as long to
  // be read this far.
  EXPECT_EQ(0, std::memcmp(actual, expected, length)) << text;
  LocalFree(expected);
}

class SecurityAttributes : public ::testing::Test {
 protected:
  void TearDown() override {
    // gtest also runs this after a failed ASSERT, so neither the reported version nor an
    // impersonated user carries over into the next test.
    SetReportedOsMajorVersionForTesting(0);
    RevertToSelf();
  }

  // Runs the operation and checks the record it fills.
  PSECURITY_DESCRIPTOR Build() {
    SECURITY_ATTRIBUTES attributes;
    // A non-zero fill exposes fields the operation leaves unset; in a zeroed record, an untouched
    // bInheritHandle would already equal FALSE.
    std::memset(&attributes, 0xAB, sizeof attributes);
    PSECURITY_DESCRIPTOR descriptor = QXSecurityUtilsWin::InitCurrentUserSecurityAttributes(attributes);
    EXPECT_NE(descriptor, nullptr);
    EXPECT_EQ(attributes.nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_EQ(attributes.bInheritHandle, FALSE);
    EXPECT_EQ(attributes.lpSecurityDescriptor, descriptor);
    return descriptor;
  }
};

TEST_F(SecurityAttributes, OwnerAndOnlyGrantAreTheUserWithALowIntegrityLabel) {
  const std::string sid = UserSid(geteuid());
  // Both 10 and 6 must give the label, while the next test expects none for 5, which puts the
  // boundary between 5 and 6.
  for (DWORD major : {10u, 6u}) {
    SCOPED_TRACE(major);
    SetReportedOsMajorVersionForTesting(major);
    PSECURITY_DESCRIPTOR descriptor = Build();
    QXSecurityUtilsWin::CLocalFreeGuard guard(descriptor);
    // In SDDL, O: is the owner, D: holds one allow entry for generic read and write, and S: holds
    // a mandatory label that denies write-up at low integrity.
    ExpectDescriptorOf(descriptor, "O:" + sid + "D:(A;;GRGW;;;" + sid + ")S:(ML;;NW;;;LW)");
    EXPECT_EQ(postern::platform::GrantedUids(descriptor), std::vector<uint32_t>{geteuid()});
  }
}

TEST_F(SecurityAttributes, VersionFiveGetsNoLabel) {
  SetReportedOsMajorVersionForTesting(5);
  const std::string sid = UserSid(geteuid());
  PSECURITY_DESCRIPTOR descriptor = Build();
  QXSecurityUtilsWin::CLocalFreeGuard guard(descriptor);
  ExpectDescriptorOf(descriptor, "O:" + sid + "D:(A;;GRGW;;;" + sid + ")");
}

TEST_F(SecurityAttributes, AnImpersonatingThreadGetsTheImpersonatedUser) {
  // The offset makes the uid differ from the process's own, for example 5321 for 1000, so a
  // descriptor built from the process user would not match.
  const uint32_t uid = geteuid() + 4321;
  ASSERT_TRUE(ImpersonateUid(uid));
  PSECURITY_DESCRIPTOR descriptor = Build();
  QXSecurityUtilsWin::CLocalFreeGuard guard(descriptor);
  const std::string sid = UserSid(uid);
  ExpectDescriptorOf(descriptor, "O:" + sid + "D:(A;;GRGW;;;" + sid + ")S:(ML;;NW;;;LW)");
  EXPECT_EQ(postern::platform::GrantedUids(descriptor), std::vector<uint32_t>{uid});
}

TEST(LocalFreeGuard, FreesItsBlockAndIgnoresNull) {
  { QXSecurityUtilsWin::CLocalFreeGuard guard(nullptr); }
  // A block the guard failed to free would show as a leak under the sanitizer.
  { QXSecurityUtilsWin::CLocalFreeGuard guard(LocalAlloc(LMEM_FIXED, 64)); }
}

}  // namespace
