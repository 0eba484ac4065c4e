// The accept loop and the connection handler with real client processes: the
// client named by --proc= is a postern-test-agent child that opens and drops
// connections on command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broker/SendMailConnectionHandler.h"
#include "broker/SendMailServerChannel.h"
#include "foundation/Exceptions.h"
#include "foundation/Monitor.h"
#include "ipc/ServerContext.h"
#include "platform/extensions.h"
#include "tests/support/ClientAgent.h"

using postern::testing::ClientAgent;
using postern::testing::ScopedPipeDir;

namespace {

constexpr auto kGenerous = std::chrono::seconds(20);

// Records the number of channels after each connection; can hold the main
// thread inside onConnect so that clients queue up behind it.
class ObservedHandler : public CSendMailConnectionHandler {
 public:
  using CSendMailConnectionHandler::CSendMailConnectionHandler;

  void onConnect(HANDLE pipe, CServerContext* context) override {
    CSendMailConnectionHandler::onConnect(pipe, context);
    std::unique_lock<std::mutex> lock(mutex);
    sizes.push_back(channels.size());
    changed.notify_all();
    changed.wait(lock, [&] { return !holding; });
  }

  // Waits until `count` connections have been handed over; the channel counts so far.
  std::vector<size_t> waitForConnections(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, kGenerous, [&] { return sizes.size() >= count; });
    return sizes;
  }
  // Waits until `count` channels have ended their work.
  bool waitForFinishedChannels(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    for (;;) {
      {
        CMonitorLock lock(context->channelsMonitor);
        size_t finished = 0;
        for (const auto& channel : channels) finished += channel->hasFinished() ? 1 : 0;
        if (finished >= count) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void hold(bool value) {
    std::lock_guard<std::mutex> lock(mutex);
    holding = value;
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<size_t> sizes;
  bool holding = false;
};

std::string Listen(CSendMailConnectionDispatcher& dispatcher) {
  try {
    dispatcher.listen();
  } catch (QXException& failure) {
    return failure.getMessage().asUtf8();
  }
  return "returned";
}

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : handler("disp", std::to_string(agent.pid()).c_str(), nullptr, &context) {}
  // Even when a test fails half-way, ending the client lets listen return.
  ~DispatcherTest() override {
    agent.kill();
    handler.hold(false);
    if (loop.valid()) loop.wait();
  }

  // Returns once the loop's first instance accepts connections.
  void start() {
    loop = std::async(std::launch::async, [this] { return Listen(handler); });
    ASSERT_TRUE(postern::testing::WaitForPipe("disp", kGenerous, [this] {
      return loop.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout;
    }));
  }
  // One request answered on connection `index`.
  void expectServed(const std::string& index, uint32_t id) {
    ASSERT_EQ(agent.command("send " + index + " " + std::to_string(id) + " Ping"), "ok");
    EXPECT_EQ(agent.command("read " + index).rfind("response " + std::to_string(id) + " ", 0), 0u);
  }
  // Ending the client ends listen.
  void endClient() {
    agent.kill();
    ASSERT_EQ(loop.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(loop.get(), "returned");
  }

  ScopedPipeDir pipes;
  CServerContext context;
  ClientAgent agent;
  ObservedHandler handler;
  std::future<std::string> loop;
};

TEST_F(DispatcherTest, ServesEachConnectionOnItsOwnChannelAndReapsClosedOnes) {
  start();
  for (const char* expected : {"ok 0", "ok 1", "ok 2"}) ASSERT_EQ(agent.command("connect disp"), expected);
  EXPECT_EQ(handler.waitForConnections(3), (std::vector<size_t>{1, 2, 3}));
  // All three are live at once, each with its own thread.
  for (const char* index : {"2", "0", "1"}) expectServed(index, 20);

  // A wrong magic ends that connection only.
  for (const char* row : {"00000000", "00000100", "01000000", "01000000", "00000000"})
    ASSERT_EQ(agent.command(std::string("raw 1 ") + row), "ok");
  EXPECT_EQ(agent.command("read 1"), "error 109");
  expectServed("0", 21);

  // The closed connections (0 by the client, 1 by its channel) are reaped when
  // the next one arrives after their channels have ended.
  ASSERT_EQ(agent.command("close 0"), "ok");
  ASSERT_TRUE(handler.waitForFinishedChannels(2));
  ASSERT_EQ(agent.command("connect disp"), "ok 3");
  EXPECT_EQ(handler.waitForConnections(4).back(), 2u);
  expectServed("3", 22);
  expectServed("2", 23);
  endClient();
}

TEST_F(DispatcherTest, AnotherProcessIsRefusedAndTheClientStillConnects) {
  start();
  // The client's first connection keeps the pipe's name alive throughout, so
  // dropping the stranger's instance never leaves the name unserved.
  ASSERT_EQ(agent.command("connect disp"), "ok 0");
  expectServed("0", 1);
  ClientAgent stranger;
  ASSERT_EQ(stranger.command("connect disp"), "ok 0");
  // Dropped before it is served: depending on how soon, the request cannot even
  // be written (ERROR_NO_DATA), or no answer comes (ERROR_BROKEN_PIPE).
  std::string sent = stranger.command("send 0 1 Ping");
  EXPECT_TRUE(sent == "ok" || sent == "error 232") << sent;
  EXPECT_EQ(stranger.command("read 0"), "error 109");
  ASSERT_EQ(agent.command("connect disp"), "ok 1");
  expectServed("1", 2);
  // Both of the client's connections were handed over, the stranger's never.
  EXPECT_EQ(handler.waitForConnections(2), (std::vector<size_t>{1, 2}));
  endClient();
}

TEST_F(DispatcherTest, ClientsQueuedBehindABusyLoopAreServedOrDropped) {
  handler.hold(true);
  start();
  ASSERT_EQ(agent.command("connect disp"), "ok 0");
  handler.waitForConnections(1);
  // While the main thread is busy in onConnect: one client connects and closes
  // at once, the next stays. The first gives ERROR_NO_DATA at the next pass,
  // which costs that instance only; the second is already connected when the
  // pass after it starts (ERROR_PIPE_CONNECTED).
  ASSERT_EQ(agent.command("connect-close disp"), "ok");
  ASSERT_EQ(agent.command("connect disp"), "ok 1");
  handler.hold(false);
  handler.waitForConnections(2);
  expectServed("1", 5);
  expectServed("0", 6);
  // Connection 1 is served, so every pass before it has run: the client that
  // closed at once never reached onConnect.
  EXPECT_EQ(handler.waitForConnections(2).size(), 2u);
  EXPECT_EQ(loop.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  endClient();
}

TEST_F(DispatcherTest, WithEveryInstanceInUseTheNextClientWaitsUntilAConnectionEnds) {
  start();
  constexpr int kInstances = 255;
  for (int i = 0; i < kInstances; ++i) ASSERT_EQ(agent.command("connect disp"), "ok " + std::to_string(i));
  ASSERT_EQ(handler.waitForConnections(kInstances).size(), static_cast<size_t>(kInstances));
  for (int i = 0; i < kInstances; ++i) expectServed(std::to_string(i), 1000 + i);

  // One more: it connects and sends, and waits for an instance.
  ASSERT_EQ(agent.command("connect disp"), "ok 255");
  ASSERT_EQ(agent.command("send 255 7 Ping"), "ok");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(loop.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << loop.get();
  EXPECT_EQ(handler.waitForConnections(kInstances).size(), static_cast<size_t>(kInstances));
  ASSERT_EQ(agent.command("close 0"), "ok");
  EXPECT_EQ(agent.command("read 255").rfind("response 7 ", 0), 0u);
  for (int i = 1; i <= kInstances; ++i) expectServed(std::to_string(i), 2000 + i);
  endClient();
}

TEST_F(DispatcherTest, TheNameStaysThroughThousandsOfShortConnections) {
  start();
#if defined(__SANITIZE_ADDRESS__)
  // A channel's thread costs about thirty times as much under AddressSanitizer;
  // the plain build runs the thousands.
  const std::string rounds = "300";
#else
  const std::string rounds = "3000";
#endif
  constexpr auto kLong = std::chrono::seconds(100);
  EXPECT_EQ(agent.command("rounds disp " + rounds, kLong), "ok") << "alone";
  // Another process of the user connects all the while, and is refused.
  ClientAgent stranger;
  ASSERT_TRUE(stranger.writeLine("knock disp " + rounds));
  EXPECT_EQ(agent.command("rounds disp " + rounds, kLong), "ok") << "beside a refused stranger";
  const std::string knocked = stranger.readLine(kLong).value_or("");
  EXPECT_EQ(knocked.rfind("ok ", 0), 0u) << knocked;
  endClient();
}

// An agent that takes over `pid`, the kernel's next pid set to it just before
// the fork; null when another process took it first.
std::unique_ptr<ClientAgent> AgentWithPid(pid_t pid) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    {
      std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
      lastPid << pid - 1;
      if (!lastPid.flush()) return nullptr;
    }
    auto agent = std::make_unique<ClientAgent>();
    if (agent->pid() == pid) return agent;
  }
  return nullptr;
}

struct TakeOver {
  bool tookOver = false;
  bool loopEnded = false;
  std::string successorRead;
};

// The client ends while the loop is busy in onConnect, and its pid goes to
// another process of the same user before the next pass; that process
// connects and asks.
TakeOver RunTakeOver() {
  ScopedPipeDir pipes;
  CServerContext context;
  auto client = std::make_unique<ClientAgent>();
  const pid_t clientPid = client->pid();
  ObservedHandler handler("disp", std::to_string(clientPid).c_str(), nullptr, &context);
  handler.hold(true);
  auto loop = std::async(std::launch::async, [&] { return Listen(handler); });
  TakeOver run;
  if (postern::testing::WaitForPipe("disp", kGenerous) && client->command("connect disp") == "ok 0" &&
      handler.waitForConnections(1).size() == 1) {
    client.reset();
    std::unique_ptr<ClientAgent> successor = AgentWithPid(clientPid);
    run.tookOver = successor != nullptr;
    handler.hold(false);
    if (successor) {
      run.loopEnded = loop.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
      if (successor->command("connect disp", std::chrono::seconds(5)) == "ok 0" &&
          successor->command("send 0 1 Ping") == "ok") {
        run.successorRead = successor->command("read 0", std::chrono::seconds(5));
      }
    }
  }
  handler.hold(false);
  client.reset();  // ends the loop, whichever process it watches
  loop.wait();
  return run;
}

TEST_F(DispatcherTest, AConnectionWhoseThreadCannotBeStartedIsClosedAndSaid) {
  start();
  SetThreadCreationFailureForTesting(TRUE);
  struct Restore {
    ~Restore() { SetThreadCreationFailureForTesting(FALSE); }
  } restore;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(agent.command("connect disp"), "ok 0");
  // Its client learns at once that nobody will answer: its request finds the
  // connection closed, or its read does.
  const std::string sent = agent.command("send 0 30 Ping");
  if (sent == "ok") {
    EXPECT_EQ(agent.command("read 0"), "error 109");
  } else {
    EXPECT_EQ(sent, "error 232");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "postern-broker: no thread could be started for a connection (error 8); it is closed\n");
  EXPECT_EQ(handler.waitForConnections(1), (std::vector<size_t>{0}));

  SetThreadCreationFailureForTesting(FALSE);
  ASSERT_EQ(agent.command("connect disp"), "ok 1");
  expectServed("1", 31);
  endClient();
}

TEST(DispatcherClientIdTest, AProcessThatTakesOverTheClientPidIsNeitherWatchedNorServed) {
  if (geteuid() != 0) GTEST_SKIP() << "setting the next pid needs root";
  // Another process starting meanwhile may take the pid first: then again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const TakeOver run = RunTakeOver();
    if (!run.tookOver) continue;
    EXPECT_TRUE(run.loopEnded) << "the loop watches the successor";
    EXPECT_EQ(run.successorRead.rfind("response", 0), std::string::npos) << run.successorRead;
    return;
  }
  GTEST_SKIP() << "other processes kept taking the pid";
}

TEST(DispatcherClientIdTest, NoProcessToWatchEndsListenAtOnce) {
  ScopedPipeDir pipes;
  CServerContext context;
  for (const char* id : {"", "abc", "2147483646"}) {
    SCOPED_TRACE(id);
    ObservedHandler handler("nobody", id, nullptr, &context);
    EXPECT_EQ(Listen(handler), "returned");
  }
}

TEST(DispatcherClientIdTest, InstanceThatCannotBeCreatedFailsListen) {
  ScopedPipeDir pipes;
  CServerContext context;
  ObservedHandler handler("", "1", nullptr, &context);
  EXPECT_EQ(Listen(handler),
            "Failed to create connection: \"\\\\.\\pipe\\\" is not a valid pipe name (empty, or too long for a socket "
            "path)");
}

}  // namespace
