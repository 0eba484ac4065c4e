// The policy protocol's names and encodings, pinned by hand-written bytes.
#include <gtest/gtest.h>

#include <string>

#include "ipc/PolicyMessages.h"

namespace {

// The name is appended to the prefix as it stands: neither the space nor U+00E9 is escaped.
TEST(PolicyMessagesTest, ThePipeOfAPolicyBroker) {
  EXPECT_EQ(PolicyPipePath(u"pb"), u"\\\\.\\pipe\\XIPC_SRV\\pb");
  EXPECT_EQ(PolicyPipePath(u"Pol\u00e9 1"), u"\\\\.\\pipe\\XIPC_SRV\\Pol\u00e9 1");
}

TEST(PolicyMessagesTest, APathCheckCarriesThePathAsItIsReadBack) {
  // The empty path, the shortest one and the longest that leaves room for a terminator. The
  // announced length is 520 for each of them, so the reader has to find the end by the zero.
  for (const size_t units : {size_t{0}, size_t{1}, kPolicyPathUnits - 1}) {
    SCOPED_TRACE(units);
    const std::u16string path(units, u'\u00e9');
    const std::optional<PolicyRequest> request = PathCheckRequest(path);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->payloadLength, 520u);
    EXPECT_EQ(PolicyRequestPath(request->payload, request->payloadLength), path);
  }
  EXPECT_FALSE(PathCheckRequest(std::u16string(kPolicyPathUnits, u'a')));
}

TEST(PolicyMessagesTest, ThePathReadStopsAtTheFirstZeroOrTheAnnouncedLength) {
  // As little-endian units this is a, U+00E9, b, zero, c. A length of 3 covers one unit and a
  // half, and the half is dropped; the full length still ends before c.
  const unsigned char payload[] = {'a', 0, 0xe9, 0, 'b', 0, 0, 0, 'c', 0};
  struct Case {
    uint32_t length;
    std::u16string path;
  } cases[] = {
      {0, u""}, {1, u""}, {3, u"a"}, {4, u"a\u00e9"}, {sizeof payload, u"a\u00e9b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(PolicyRequestPath(payload, c.length), c.path);
  }
}

}  // namespace
