/*
 * Converts security descriptor text to its binary form and checks the result at three levels: the
 * raw bytes, the decoded parts, and the user ids that the descriptor lets in. Converted holds each
 * conversion's result and frees it, so the table tests can run many texts in a loop. GrantedUids
 * lists the admitted users and DescriptorGrantsUid asks about one. For both, a missing access list
 * means no restriction, while an empty list admits nobody.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/linux/sddl_layout.h"
#include "platform/linux/security_descriptor.h"
#include "platform/memory.h"
#include "platform/security.h"

namespace {

using postern::platform::DescriptorGrantsUid;
using postern::platform::GrantedUids;
using Uids = std::optional<std::vector<uint32_t>>;

// Owns a converted descriptor.
struct Converted {
  // The error is fetched at once, before another call can change it. On success the descriptor
  // belongs to this object.
  explicit Converted(const std::string& text) {
    ok = ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1, &descriptor, &length);
    error = ok ? 0 : GetLastError();
  }
  ~Converted() {
    if (ok) LocalFree(descriptor);
  }
  // Call it only when ok is set; otherwise there is no descriptor to decode. The length tells the
  // decoder where the block ends.
  std::optional<postern::platform::sddl::Descriptor> decoded() const {
    return postern::platform::sddl::DecodeDescriptor(static_cast<const uint8_t*>(descriptor), length);
  }

  BOOL ok = FALSE;
  DWORD error = 0;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ULONG length = 0;
};

// A missing SID gives an empty string, which is how the tables below write "no owner" or "no
// group".
std::string SidText(const std::optional<postern::platform::sddl::Sid>& sid) {
  return sid ? postern::platform::sddl::SidToString(*sid) : "";
}

// The parts follow one another without gaps: a 20-byte header, a 32-byte ACL (8 for its own
// header, 24 for the entry) and a 16-byte owner SID, 68 bytes in all. The owner therefore starts
// at 20 + 32 = 52. User id 1000 is stored as E8 03 00 00.
TEST(Sddl, UserDescriptorHasTheWin32SelfRelativeLayout) {
  Converted converted("O:S-1-22-1-1000D:(A;;GRGW;;;S-1-22-1-1000)");
  ASSERT_TRUE(converted.ok) << converted.error;
  const std::vector<uint8_t> expected = {
      0x01, 0x00, 0x04, 0x80,                          // revision, control: DACL present, self-relative
      0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // owner at 52, no group
      0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00,  // no SACL, DACL at 20
      0x02, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00,  // ACL revision 2, 32 bytes, one entry
      0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0xC0,  // allow, no flags, 24 bytes, GR|GW
      0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x01, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00,
      0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x01, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00,
  };
  // The sizes must agree before memcmp, or it could read past the end of the descriptor.
  ASSERT_EQ(converted.length, expected.size());
  EXPECT_EQ(0, std::memcmp(converted.descriptor, expected.data(), expected.size()));
}

TEST(Sddl, ValidDescriptorsParseIntoTheirParts) {
  struct Case {
    const char* text;
    const char* owner;
    const char* group;
    int daclEntries;  // -1: no DACL or a null one
    int saclEntries;
    // nullopt means that access is not limited to listed users; an empty vector means that no user
    // id is granted.
    Uids granted;
  };
  // A denied user is left out wherever the deny entry stands, so allowing 5 and 7 and then denying
  // 5 leaves 7. A deny for everyone empties the list. Users come out sorted and once each: 9, 3, 9
  // gives 3, 9. Entries that are inherit-only (IO) or have no rights grant nothing, and a SID
  // outside S-1-22-1 is no user id. "D:" gives a list with 0 entries, unlike text with no D: part,
  // which gives -1.
  const Case cases[] = {
      {"O:S-1-22-1-1000D:(A;;GRGW;;;S-1-22-1-1000)S:(ML;;NW;;;LW)", "S-1-22-1-1000", "", 1, 1,
       std::vector<uint32_t>{1000}},
      {"O:S-1-5-21-1-2-3-1001D:(A;;GRGW;;;S-1-5-21-1-2-3-1001)", "S-1-5-21-1-2-3-1001", "", 1, -1,
       std::vector<uint32_t>{}},
      {"", "", "", -1, -1, std::nullopt},
      {"O:SYG:BAD:P(A;;GA;;;SY)(A;;FA;;;BA)", "S-1-5-18", "S-1-5-32-544", 2, -1, std::vector<uint32_t>{}},
      {"D:(A;;GA;;;S-1-22-1-2)O:OW", "S-1-3-4", "", 1, -1, std::vector<uint32_t>{2}},
      {"O:S-1-0x123456789ABC-1", "S-1-0x123456789ABC-1", "", -1, -1, std::nullopt},
      {"D:(A;;0x1F01FF;;;S-1-22-1-5)(A;;GR;;;S-1-22-1-7)(D;;GA;;;S-1-22-1-5)", "", "", 3, -1, std::vector<uint32_t>{7}},
      {"D:(D;;GA;;;S-1-22-1-5)(A;;GA;;;S-1-22-1-5)", "", "", 2, -1, std::vector<uint32_t>{}},
      {"D:(A;;GA;;;S-1-22-1-9)(A;;GR;;;S-1-22-1-3)(A;;GW;;;S-1-22-1-9)", "", "", 3, -1, std::vector<uint32_t>{3, 9}},
      {"D:(A;;GA;;;WD)", "", "", 1, -1, std::nullopt},
      {"D:(A;;GA;;;S-1-22-1-4)(D;;GA;;;WD)", "", "", 2, -1, std::vector<uint32_t>{}},
      {"D:NO_ACCESS_CONTROL", "", "", -1, -1, std::nullopt},
      {"D:", "", "", 0, -1, std::vector<uint32_t>{}},
      {"D:PAIAR(A;OICI;GA;;;S-1-22-1-3)(A;IO;GA;;;S-1-22-1-4)(A;;;;;S-1-22-1-6)", "", "", 3, -1,
       std::vector<uint32_t>{3}},
      {"D:(OA;;RPWP;bf967aba-0de6-11d0-a285-00aa003049e2;;S-1-22-1-9)(OA;CI;GA;;4828cc14-1437-45bc-9b07-ad6f015e5f28;"
       "S-1-22-1-10)",
       "", "", 2, -1, std::vector<uint32_t>{10}},
      {"S:(ML;;NWNR;;;HI)(AU;SAFA;GA;;;WD)", "", "", -1, 2, std::nullopt},
      {"O:LWG:SID:(A;;FRFX;;;ME)S:AI", "S-1-16-4096", "S-1-16-16384", 1, 0, std::vector<uint32_t>{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Converted converted(c.text);
    ASSERT_TRUE(converted.ok) << converted.error;
    auto parts = converted.decoded();
    ASSERT_TRUE(parts);
    EXPECT_EQ(SidText(parts->owner), c.owner);
    EXPECT_EQ(SidText(parts->group), c.group);
    EXPECT_EQ(parts->dacl ? static_cast<int>(parts->dacl->aces.size()) : -1, c.daclEntries);
    EXPECT_EQ(parts->sacl ? static_cast<int>(parts->sacl->aces.size()) : -1, c.saclEntries);
    // Works from the binary descriptor itself, not from the parts decoded above.
    EXPECT_EQ(GrantedUids(converted.descriptor), c.granted);
  }
}

// Checks the numeric codes behind the letters. Flags and rights are written as pairs of letters
// and combined: CI (0x02) and IO (0x08) give 0x0A, CC (0x1) and DC (0x2) give 0x3.
TEST(Sddl, EntriesKeepTypeFlagsRightsAndGuids) {
  Converted converted(
      "D:P(OD;CIIO;CCDC;bf967aba-0de6-11d0-a285-00aa003049e2;;AU)(A;ID;KR;;;S-1-22-1-1)"
      "S:(ML;;NW;;;LW)");
  ASSERT_TRUE(converted.ok) << converted.error;
  auto parts = converted.decoded();
  ASSERT_TRUE(parts);
  // P after D: adds the protected bit for the DACL only.
  EXPECT_EQ(parts->control, postern::platform::sddl::kSelfRelative | postern::platform::sddl::kDaclPresent |
                                postern::platform::sddl::kDaclProtected | postern::platform::sddl::kSaclPresent);
  ASSERT_EQ(parts->dacl->aces.size(), 2u);
  const auto& denied = parts->dacl->aces[0];
  EXPECT_EQ(denied.type, 0x06);
  EXPECT_EQ(denied.flags, 0x0A);
  EXPECT_EQ(denied.mask, 0x3u);
  // The first three groups of a GUID are stored low byte first, so bf967aba becomes ba 7a 96 bf.
  // The last eight bytes keep the order of the text.
  const postern::platform::sddl::Guid guid = {0xba, 0x7a, 0x96, 0xbf, 0xe6, 0x0d, 0xd0, 0x11,
                                              0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2};
  EXPECT_EQ(denied.objectType, guid);
  // The second GUID field is empty in the text, and must be reported as absent, not as a GUID of
  // zeros.
  EXPECT_FALSE(denied.inheritedObjectType);
  EXPECT_EQ(SidText(denied.sid), "S-1-5-11");
  EXPECT_EQ(parts->dacl->aces[1].flags, 0x10);
  EXPECT_EQ(parts->dacl->aces[1].mask, 0x20019u);
  const auto& label = parts->sacl->aces.at(0);
  EXPECT_EQ(label.type, 0x11);
  EXPECT_EQ(label.mask, 0x1u);
  EXPECT_EQ(SidText(label.sid), "S-1-16-4096");
}

TEST(Sddl, MalformedTextIsRejected) {
  // 2800 entries of 24 bytes make 67200 bytes, more than the 16-bit size field of an ACL can
  // state.
  std::string oversized = "D:";
  for (int i = 0; i < 2800; ++i) oversized += "(A;;GA;;;S-1-22-1-1)";  // 24 bytes each: past 65535
  // Several rows sit just past a limit: 4294967296 is one more than a 32-bit sub-authority holds,
  // 0x1000000000000 needs 49 bits where the authority has 48, and sixteen sub-authorities are one
  // too many. Others put a valid piece in the wrong place: a label entry in the DACL, an allow
  // entry in the SACL, a GUID on a plain allow entry, or the same part given twice. Blanks around
  // the text are not skipped.
  const std::string cases[] = {
      "X:SY",
      "O:",
      "O:XX",
      "O:DA",
      "O:S-1-",
      "O:S-2-5-18",
      "O:S-1-5-",
      "O:S-1-5--1",
      "O:S-1-5-4294967296",
      "O:S-1-0x1000000000000-1",
      "O:S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",
      "O:SYO:SY",
      " O:SY",
      "O:SY ",
      "D:(A;;GA;;;SY",
      "D:A;;GA;;;SY)",
      "D:(A;;GA;;;SY)(",
      "D:(A;;GA;;;SY)x",
      "D:(A;;GA;;SY)",
      "D:(A;;GA;;;SY;x)",
      "D:(Z;;GA;;;SY)",
      "D:(A;XX;GA;;;SY)",
      "D:(A;;GZ;;;SY)",
      "D:(A;;G;;;SY)",
      "D:(A;;0x100000000;;;SY)",
      "D:(A;;0xZZ;;;SY)",
      "D:(A;;GA;;;)",
      "D:(ML;;NW;;;LW)",
      "S:(A;;GA;;;SY)",
      "D:(A;;GA;bf967aba-0de6-11d0-a285-00aa003049e2;;SY)",
      "D:(OA;;GA;bf967aba-0de6-11d0-a285-00aa003049e;;SY)",
      "D:(OA;;GA;bf967aba+0de6-11d0-a285-00aa003049e2;;SY)",
      "D:Q(A;;GA;;;SY)",
      "D:NO_ACCESS_CONTROL(A;;GA;;;SY)",
      "D:(A;;GA;;;SY)D:(A;;GA;;;SY)",
      oversized,
  };
  for (const std::string& text : cases) {
    // Cut to 60 characters so that the oversized text does not flood the output.
    SCOPED_TRACE(text.substr(0, 60));
    Converted converted(text);
    EXPECT_FALSE(converted.ok);
    EXPECT_EQ(converted.error, ERROR_INVALID_PARAMETER);
  }
}

// A wrong revision has an error code of its own; null text and a null result pointer share the
// general one.
TEST(Sddl, ArgumentsAreChecked) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:", 2, &descriptor, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_REVISION);
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorA(nullptr, SDDL_REVISION_1, &descriptor, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:", SDDL_REVISION_1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The length is optional.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:", SDDL_REVISION_1, &descriptor, nullptr));
  // LocalFree returns null on success.
  EXPECT_EQ(LocalFree(descriptor), nullptr);
}

TEST(Sddl, DescriptorGrantsUidHonoursEveryoneAndDenies) {
  struct Case {
    const char* text;
    uint32_t uid;
    bool granted;
  };
  // The deny for user 5 wins even though the allow for everyone comes first, while user 6 still
  // gets in. Authenticated users (AU) count as everyone here, so 77 is admitted without being
  // named.
  const Case cases[] = {
      {"", 5, true},
      {"D:NO_ACCESS_CONTROL", 5, true},
      {"D:", 5, false},
      {"D:(A;;GA;;;WD)(D;;GA;;;S-1-22-1-5)", 5, false},
      {"D:(A;;GA;;;WD)(D;;GA;;;S-1-22-1-5)", 6, true},
      {"D:(A;;GA;;;AU)", 77, true},
      {"D:(A;;GRGW;;;S-1-22-1-5)", 5, true},
      {"D:(A;;GRGW;;;S-1-22-1-5)", 6, false},
      {"D:(A;;GRGW;;;S-1-22-2-5)", 5, false},  // a group SID, not the user
      {"D:(A;IO;GA;;;S-1-22-1-5)", 5, false},
      {"D:(A;;GA;;;S-1-22-1-5)(D;;GR;;;WD)", 5, false},
  };
  // No descriptor at all is treated like one without a DACL: no restriction.
  EXPECT_TRUE(DescriptorGrantsUid(nullptr, 5));
  EXPECT_EQ(GrantedUids(nullptr), std::nullopt);
  // Not a self-relative descriptor: nobody is admitted.
  uint8_t garbage[20] = {1, 0, 0x04, 0x00};
  // The control bytes are 04 00, where a self-relative descriptor has 04 80 as in the layout test.
  // Such input must give refusal and an empty list, not nullopt, which would mean no restriction.
  EXPECT_FALSE(DescriptorGrantsUid(garbage, 5));
  EXPECT_EQ(GrantedUids(garbage), std::vector<uint32_t>{});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " uid " + std::to_string(c.uid));
    Converted converted(c.text);
    ASSERT_TRUE(converted.ok);
    EXPECT_EQ(DescriptorGrantsUid(converted.descriptor, c.uid), c.granted);
  }
}

}  // namespace
