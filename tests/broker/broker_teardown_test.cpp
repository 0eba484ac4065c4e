// How postern-broker ends when its client has gone but something of it stays:
// a child that the client forked still holds one of its connections.
#include <gtest/gtest.h>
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

constexpr auto kGenerous = std::chrono::seconds(20);

TEST(BrokerTeardownTest, TheBrokerEndsWithItsClientWhileAForkedChildStillHoldsAConnection) {
  ScopedPipeDir pipes;
  int go[2];
  int hold[2];
  int report[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(hold), 0);
  ASSERT_EQ(pipe(report), 0);
  // The client: connects once it may, is served once, leaves its connection to
  // a child of its own and ends. The child holds it until `hold` closes.
  const pid_t client = fork();
  if (client == 0) {
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(2);
    RawPacketSocket socket(pipes.path() + "/forked");
    bool answered = false;
    RawRequest(socket, 7, "Ping", answered);
    if (!answered) _exit(3);
    if (fork() == 0) {
      close(hold[1]);
      (void)write(report[1], "h", 1);
      (void)read(hold[0], &byte, 1);
      _exit(0);
    }
    _exit(0);
  }
  close(report[1]);
  BrokerProcess broker(" --ipc=forked --proc=" + std::to_string(client));
  ASSERT_TRUE(broker.waitForPipe("forked", kGenerous)) << broker.standardError();
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(client, &status, 0), client);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  char byte;
  ASSERT_EQ(read(report[0], &byte, 1), 1) << "the child holds the connection";

  EXPECT_EQ(broker.waitForExit(std::chrono::seconds(10)), 0) << "the broker waited for the client's child";
  EXPECT_EQ(broker.standardError(), "");
  close(hold[1]);  // the child ends
  for (int fd : {go[0], go[1], hold[0], report[0]}) close(fd);
}

}  // namespace
