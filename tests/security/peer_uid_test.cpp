// Another local user against postern-broker: the client process named by
// --proc= itself connects while its effective uid is another user's, to a
// socket file whose mode was loosened to 0777, so that nothing but the
// broker's own check of the peer's uid stands in the way.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/BrokerProcess.h"
#include "tests/support/RawRequest.h"

namespace {

using postern::testing::BrokerProcess;
using postern::testing::RawPacketSocket;
using postern::testing::RawRequest;
using postern::testing::ScopedPipeDir;

constexpr uid_t kOtherUid = 65534;
constexpr auto kGenerous = std::chrono::seconds(20);

// Effective uid kOtherUid with the saved uid kept (so that the process can
// return to root), and CAP_DAC_OVERRIDE, so that root's 0700 pipe directory
// does not stop it before the socket does.
bool BecomeOtherUser() {
  if (setresuid(static_cast<uid_t>(-1), kOtherUid, static_cast<uid_t>(-1)) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
  return syscall(SYS_capset, &header, data) == 0 && geteuid() == kOtherUid;
}

// The client: exits 0 when the request it sends as the other user goes
// unanswered and the same request as root is answered, on the same pid.
[[noreturn]] void Client(int go, const std::string& socketFile) {
  char byte;
  if (read(go, &byte, 1) != 1) _exit(1);
  if (!BecomeOtherUser()) _exit(2);
  {
    RawPacketSocket intruder(socketFile);
    if (!intruder.connected()) _exit(3);
    bool answered = false;
    RawRequest(intruder, 1, "Ping", answered);
    if (answered) _exit(10);
  }
  if (seteuid(0) != 0) _exit(4);
  RawPacketSocket own(socketFile);
  bool answered = false;
  RawRequest(own, 2, "Ping", answered);
  _exit(answered ? 0 : 11);
}

TEST(PeerUidTest, AnotherUidIsRefusedEvenThroughALoosenedSocketFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect under another uid";
  ScopedPipeDir pipes;
  const std::string socketFile = pipes.path() + "/guarded";
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t client = fork();
  if (client == 0) Client(go[0], socketFile);
  BrokerProcess broker(" --ipc=guarded --proc=" + std::to_string(client));
  ASSERT_TRUE(broker.waitForPipe("guarded", kGenerous)) << broker.standardError();
  struct stat status {};
  ASSERT_EQ(lstat(socketFile.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(chmod(socketFile.c_str(), 0777), 0);

  ASSERT_EQ(write(go[1], "g", 1), 1);
  int exit = 0;
  ASSERT_EQ(waitpid(client, &exit, 0), client);
  ASSERT_TRUE(WIFEXITED(exit));
  EXPECT_EQ(WEXITSTATUS(exit), 0) << "10: the other uid was served; 11: the client was not";
  EXPECT_EQ(broker.waitForExit(kGenerous), 0);
  close(go[0]);
  close(go[1]);
}

}  // namespace
