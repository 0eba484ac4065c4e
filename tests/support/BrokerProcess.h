// BrokerProcess: bin/postern-broker started as a child process for end-to-end tests.
//
//   postern::testing::ScopedPipeDir pipes;        // own POSTERN_PIPE_DIR
//   postern::testing::SleeperProcess viewer;      // the client process
//   postern::testing::BrokerProcess broker(" --ipc=abc --proc=" + std::to_string(viewer.pid()));
//   ASSERT_TRUE(broker.waitForPipe("abc", std::chrono::seconds(10)));
//   PosternClient client; client.connect("abc"); ...
//   viewer.kill(); EXPECT_EQ(broker.waitForExit(std::chrono::seconds(10)), 0);
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace postern::testing {

class BrokerProcess : public ChildProcess {
 public:
  // `commandTail` is the command line after the program path and must begin with
  // a blank, as every option key does (" --ipc=abc --proc=42"): the broker's
  // command line is then exactly the program path followed by the tail. The child
  // inherits this process's environment (POSTERN_PIPE_DIR included, see
  // ScopedPipeDir) plus `environment`. Unless one of them names
  // POSTERN_DLL_PATH, the broker gets NoProviderFolder() there: no test binds
  // the mapi32.so beside bin/ without asking for it.
  explicit BrokerProcess(const std::string& commandTail,
                         std::vector<std::pair<std::string, std::string>> environment = {});

  // True once "\\.\pipe\" + ipcName accepts connections, probing until `timeout`;
  // false at once when the broker has ended.
  bool waitForPipe(const std::string& ipcName, std::chrono::milliseconds timeout);
};

// An empty folder, the same for the whole test program: as POSTERN_DLL_PATH it
// leaves the broker without a MAPI provider.
const std::string& NoProviderFolder();

}  // namespace postern::testing
