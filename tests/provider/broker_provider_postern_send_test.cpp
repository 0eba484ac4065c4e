// postern-send with the real provider: a silent mail handed to the user's
// transport with the attachment the --allow folder admits; a file outside it
// sends nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/provider/ProviderBroker.h"

namespace {

using namespace postern::testing;

TEST(ProviderPosternSendTest, SilentMailReachesTheTransportWithItsAttachmentAndOneOutsideTheFoldersSendsNothing) {
  ProviderUser user;
  ScopedPipeDir pipes;
  const std::string out = user.path("out");
  fs::create_directory(out);
  const std::string transport = user.writeScript("transport", "#!/bin/sh\ncat > '" + out + "/0.eml'\n");
  user.writeProfiles(
      "default = \"Work\"\n[profile.Work]\nstore = \"~/Mail\"\nfrom = \"Jane <jane@example.org>\"\n"
      "send = [\"" +
      transport + "\", \"-t\"]\n");
  std::string bytes;
  for (int value = 0; value < 256 * 40; ++value) bytes += static_cast<char>(value * 7);
  const std::string allowed = user.shared("report.bin");
  WriteFile(allowed, bytes);
  const std::string refused = user.path("work/private.txt");
  WriteFile(refused, "private");

  ChildProcess::Options options;
  options.environment = user.environment();
  // A file outside the allowed folders would be left out: nothing is sent.
  ChildProcess outside({BuiltProgram("postern-send"), "--silent", "--to", "anna@example.org", "--attach", allowed,
                        "--attach", refused, "--allow", user.shared("")},
                       options);
  ASSERT_EQ(outside.waitForExit(kProviderWait), 1) << outside.standardError();
  EXPECT_NE(outside.standardError().find("outside the allowed folders (" + refused + ")"), std::string::npos)
      << outside.standardError();
  EXPECT_TRUE(fs::is_empty(out));

  ChildProcess send({BuiltProgram("postern-send"), "--silent", "--to", "anna@example.org", "--subject", "Report",
                     "--body", "See the report.", "--attach", allowed, "--allow", user.shared("")},
                    options);
  ASSERT_EQ(send.waitForExit(kProviderWait), 0) << send.standardError();
  EXPECT_NE(send.standardError().find("postern-policy: allow " + allowed), std::string::npos) << send.standardError();

  ASSERT_TRUE(WaitForFile(out + "/0.eml"));
  Json mail = ReadMail(out + "/0.eml", {allowed});
  EXPECT_EQ(mail["headers"]["To"], "anna@example.org");
  EXPECT_EQ(mail["headers"]["Subject"], "Report");
  EXPECT_EQ(mail["body"], "See the report.");
  ASSERT_EQ(mail["attachments"].size(), 1u);
  EXPECT_EQ(mail["attachments"][0]["filename"], "report.bin");
  EXPECT_EQ(mail["attachments"][0]["same"], true);
  EXPECT_TRUE(fs::is_empty(pipes.path()));
}

}  // namespace
