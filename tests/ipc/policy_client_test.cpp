// The policy checker against a policy broker played by a test thread, which
// records every request and answers with the bytes a test chooses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/BrokerPolicyCheckerImpl.h"
#include "ipc/PolicyPipeClient.h"
#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "tests/support/ChildProcess.h"

using postern::testing::ScopedPipeDir;

namespace {

// Reply bytes for one request; nullopt closes the connection without replying.
using Answer = std::function<std::optional<std::string>(const std::string& request)>;

// Writes the type word at offset 0 and the result at offset 4, then cuts or zero-pads to size. The
// buffer has its full length while both words are copied, so Reply(0, 4) stays in bounds and ends
// up as the type word alone.
std::string Reply(int32_t result, size_t size = sizeof(PolicyReply)) {
  std::string bytes(sizeof(PolicyReply), '\0');
  uint32_t type = PolicyRequest::kPathCheck;
  std::memcpy(bytes.data(), &type, 4);
  std::memcpy(bytes.data() + 4, &result, 4);
  bytes.resize(size);
  return bytes;
}

// Serves "\\.\pipe\XIPC_SRV\" + name, each connection on a thread of its own so
// that overlapping transactions would be seen.
class FakePolicyBroker {
 public:
  // The first pipe instance exists before the constructor returns, so a client can connect
  // straight away. The acceptor starts last, in the body, when path, listening and the members
  // declared after it are all set up.
  FakePolicyBroker(const std::string& name, Answer answer) : answer(std::move(answer)) {
    path = "\\\\.\\pipe\\XIPC_SRV\\" + name;
    create();
    acceptor = std::thread([this] { acceptLoop(); });
  }
  ~FakePolicyBroker() {
    // Must be set before the wake-up connection: acceptLoop looks at it as soon as
    // ConnectNamedPipe returns, and would otherwise serve that connection and block again on the
    // next instance.
    stopping = true;
    // Wake the blocked ConnectNamedPipe with one last connection.
    std::u16string wide(path.begin(), path.end());
    HANDLE wake = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The acceptor is joined first because it alone adds to workers; after that the vector no
    // longer changes and can be walked without a lock.
    acceptor.join();
    if (wake != INVALID_HANDLE_VALUE) CloseHandle(wake);
    for (std::thread& worker : workers) worker.join();
  }

  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }
  int mostAtOnce() const { return peak; }

 private:
  void create() {
    listening =
        CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  }
  void acceptLoop() {
    while (listening != INVALID_HANDLE_VALUE) {
      // A client may open the instance before this call is made. Windows then returns FALSE with
      // ERROR_PIPE_CONNECTED, which counts as connected.
      bool connected = ConnectNamedPipe(listening, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
      HANDLE pipe = listening;
      if (stopping) {
        CloseHandle(pipe);
        return;
      }
      // The next instance is created before this connection is handed to its worker, so another
      // client finds a pipe to open while this one is being served.
      create();
      if (!connected) {
        CloseHandle(pipe);
        continue;
      }
      workers.emplace_back([this, pipe] { serve(pipe); });
    }
  }
  void serve(HANDLE pipe) {
    int now = ++active;
    // Raises peak to now unless it is already as high. A failed exchange reloads seen, so with
    // peak 1 and two workers bringing 2 and 3, the result is 3 in either order.
    for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    std::string request(2048, '\0');
    DWORD size = 0;
    ReadFile(pipe, request.data(), static_cast<DWORD>(request.size()), &size, nullptr);
    request.resize(size);
    {
      std::lock_guard<std::mutex> lock(mutex);
      received.push_back(request);
    }
    // Keeps the request counted as active for a while, so that a second one sent without waiting
    // for this answer would overlap and show in peak.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::optional<std::string> reply = answer(request);
    // Counted down before the reply goes out: an asker may send its next question as soon as it
    // has the answer, and that must not look like an overlap.
    --active;
    if (reply) {
      DWORD written = 0;
      WriteFile(pipe, reply->data(), static_cast<DWORD>(reply->size()), &written, nullptr);
      // Waits until the client has read the reply, since closing the server end of a pipe discards
      // what is still unread.
      FlushFileBuffers(pipe);
    }
    CloseHandle(pipe);
  }

  Answer answer;
  std::string path;
  HANDLE listening = INVALID_HANDLE_VALUE;
  std::atomic<bool> stopping{false};
  std::atomic<int> active{0};
  std::atomic<int> peak{0};
  std::thread acceptor;
  std::vector<std::thread> workers;
  std::mutex mutex;
  // Guarded by mutex, as workers append while the test thread takes copies through requests().
  std::vector<std::string> received;
};

std::u16string Units(size_t count) {
  std::u16string path = u"/";
  while (path.size() < count) path.push_back(u'a');
  return path;
}

class PolicyClientTest : public ::testing::Test {
 protected:
  void answerWith(Answer answer) {
    broker = std::make_unique<FakePolicyBroker>("pb", std::move(answer));
    ASSERT_TRUE(checker.connect(u"pb"));
  }
  // Members are destroyed in reverse order: the broker joins its threads first, while the checker
  // and the pipe directory still exist.
  ScopedPipeDir pipes;
  BrokerPolicyCheckerImpl checker;
  std::unique_ptr<FakePolicyBroker> broker;
};

TEST_F(PolicyClientTest, RequestLayoutAndAllowedPath) {
  answerWith([](const std::string&) { return Reply(0); });
  EXPECT_TRUE(checker.isPathAllowed(u"/tmp/a\u00e9"));
  std::vector<std::string> requests = broker->requests();
  ASSERT_EQ(requests.size(), 1u);
  std::string expected(1040, '\0');
  // Four little-endian words: 6, 1, 1 and 520 (0x0208), the payload length. With the 1024 bytes
  // after them they make up the 1040 of the whole request.
  const unsigned char header[16] = {6, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x08, 0x02, 0, 0};
  std::memcpy(expected.data(), header, sizeof header);
  const char16_t path[] = u"/tmp/a\u00e9";
  for (size_t i = 0; path[i] != 0; ++i) {
    // Each unit goes low byte first. The last one, U+00E9 at index 6, becomes E9 00 at offsets 28
    // and 29, and all bytes behind it stay zero.
    expected[16 + 2 * i] = static_cast<char>(path[i] & 0xFF);
    expected[16 + 2 * i + 1] = static_cast<char>(path[i] >> 8);
  }
  EXPECT_EQ(requests[0], expected);
}

TEST_F(PolicyClientTest, EveryOtherAnswerRefuses) {
  struct Case {
    const char* name;
    std::optional<std::string> reply;
  } cases[] = {
      {"no handler", Reply(-1)},
      {"short request", Reply(-2)},
      {"bad request", Reply(-5)},
      {"plain refusal", Reply(1)},
      {"reply without the result word", Reply(0, 4)},
      {"no reply at all", std::nullopt},
  };
  const Case* current = nullptr;
  // The answer is looked up through current when the request arrives. The loop sets current before
  // it asks, and goes on only when the question is over.
  answerWith([&](const std::string&) { return current->reply; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    EXPECT_FALSE(checker.isPathAllowed(u"/tmp/file"));
  }
  // Shows that each question reached the broker, so the refusals come from the answers and not
  // from a request that was never sent.
  EXPECT_EQ(broker->requests().size(), std::size(cases));
}

TEST_F(PolicyClientTest, ResultCodesOfTheTransaction) {
  std::optional<std::string> reply = Reply(0);
  answerWith([&](const std::string&) { return reply; });
  CPolicyPipeClient client(u"pb");
  PolicyRequest request{};
  request.type = PolicyRequest::kPathCheck;
  // One byte more than the 1024 the payload area holds. The call must fail before it sends
  // anything, hence the empty request list below.
  request.payloadLength = 1025;
  PolicyReply answer{};
  EXPECT_EQ(client.sendRequest(request, answer), CPolicyPipeClient::kTransactionFailed);
  EXPECT_TRUE(broker->requests().empty());

  request.payloadLength = 520;
  DWORD received = 0;
  EXPECT_EQ(client.sendRequest(request, answer, &received), CPolicyPipeClient::kReplyReceived);
  EXPECT_EQ(received, sizeof(PolicyReply));
  reply.reset();
  EXPECT_EQ(client.sendRequest(request, answer, &received), CPolicyPipeClient::kTransactionFailed);

  CPolicyPipeClient nobody(u"nobody");
  EXPECT_EQ(nobody.sendRequest(request, answer), CPolicyPipeClient::kTransactionFailed);
}

TEST_F(PolicyClientTest, PathsThatAreNotSent) {
  answerWith([](const std::string&) { return Reply(0); });
  EXPECT_TRUE(checker.isPathAllowed(Units(259).c_str()));
  // With its terminator this path takes 261 units, or 522 bytes, which is 2 more than the payload
  // length of 520.
  EXPECT_FALSE(checker.isPathAllowed(Units(260).c_str()));
  EXPECT_FALSE(checker.isPathAllowed(Units(4000).c_str()));
  EXPECT_FALSE(checker.isPathAllowed(u""));
  EXPECT_FALSE(checker.isPathAllowed(nullptr));
  std::vector<std::string> requests = broker->requests();
  ASSERT_EQ(requests.size(), 1u);
  // 259 units and the terminator fill the 520 bytes exactly.
  EXPECT_EQ(requests[0][16 + 2 * 258], 'a');
  EXPECT_EQ(requests[0][16 + 2 * 259], '\0');
}

TEST_F(PolicyClientTest, ConcurrentQuestionsAreOneAfterTheOther) {
  answerWith([](const std::string&) { return Reply(0); });
  std::vector<std::thread> askers;
  std::atomic<int> allowed{0};
  for (int i = 0; i < 4; ++i)
    askers.emplace_back([&] {
      if (checker.isPathAllowed(u"/tmp/file")) ++allowed;
    });
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(allowed, 4);
  EXPECT_EQ(broker->requests().size(), 4u);
  // The four threads share one checker, and each request stays active for at least 20 ms, so a
  // peak of 1 means the checker let them through singly.
  EXPECT_EQ(broker->mostAtOnce(), 1);
}

// A policy broker that takes each question and answers none until the test lets go.
class SilentPolicyBroker {
 public:
  explicit SilentPolicyBroker(const std::string& name)
      : released(release.get_future().share()), broker(name, [this](const std::string&) {
          released.wait();
          return std::optional<std::string>();
        }) {}
  // Runs before the members are destroyed. A worker still waiting on released is freed here;
  // without it the broker's destructor would join that worker forever.
  ~SilentPolicyBroker() { release.set_value(); }
  FakePolicyBroker& fake() { return broker; }

 private:
  // The order of these three matters: released is made from release, and the broker, whose threads
  // use released, is built last and destroyed first.
  std::promise<void> release;
  std::shared_future<void> released;
  FakePolicyBroker broker;
};

TEST(PolicyAnswerBoundTest, AnUnansweredQuestionIsRefusedInItsTimeAndNoLaterOneWaits) {
  ScopedPipeDir pipes;
  SilentPolicyBroker silent("silent");
  BrokerPolicyCheckerImpl checker(BrokerPolicyCheckerImpl::kDefaultProbes, 200);
  ASSERT_TRUE(checker.connect(u"silent"));
  ::testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(checker.isPathAllowed(u"/tmp/first"));
  const auto firstDone = std::chrono::steady_clock::now();
  EXPECT_FALSE(checker.isPathAllowed(u"/tmp/second"));
  const auto secondDone = std::chrono::steady_clock::now();
  const std::string report = ::testing::internal::GetCapturedStderr();
  // The lower bound leaves some slack under the 200 ms time-out. The second question must end in
  // less than 100 ms, so it cannot have waited out a time-out of its own.
  EXPECT_GE(firstDone - started, std::chrono::milliseconds(150));
  EXPECT_LT(firstDone - started, std::chrono::seconds(5));
  EXPECT_LT(secondDone - firstDone, std::chrono::milliseconds(100));
  // Only the first question was sent; the second was refused without reaching the broker.
  EXPECT_EQ(silent.fake().requests().size(), 1u);
  EXPECT_NE(report.find("\"silent\" did not answer within 200 ms: /tmp/first is not attached"), std::string::npos)
      << report;
  EXPECT_NE(report.find("does not answer: /tmp/second is not attached"), std::string::npos) << report;
}

TEST(PolicyAnswerBoundTest, TheInterruptEndsAQuestionThatWaits) {
  ScopedPipeDir pipes;
  SilentPolicyBroker silent("waiting");
  HANDLE interrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(interrupt, nullptr);
  {
    // With a time-out of 60 seconds, an end within 5 can only come from the interrupt. The inner
    // scope destroys the checker before the event handle it was given is closed.
    BrokerPolicyCheckerImpl checker(BrokerPolicyCheckerImpl::kDefaultProbes, 60000, interrupt);
    ASSERT_TRUE(checker.connect(u"waiting"));
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      SetEvent(interrupt);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(checker.isPathAllowed(u"/tmp/file"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    stopper.join();
  }
  CloseHandle(interrupt);
}

TEST(PolicyConnectTest, GivesUpAfterItsProbesAndThenRefuses) {
  ScopedPipeDir pipes;
  BrokerPolicyCheckerImpl checker(3);
  EXPECT_FALSE(checker.connect(u"absent"));
  EXPECT_FALSE(checker.isConnected());
  EXPECT_FALSE(checker.isPathAllowed(u"/tmp/file"));
  BrokerPolicyCheckerImpl unnamed;
  EXPECT_FALSE(unnamed.connect(u""));
}

TEST(PolicyConnectTest, FindsAPipeThatAppearsWhileProbing) {
  ScopedPipeDir pipes;
  BrokerPolicyCheckerImpl checker;
  std::unique_ptr<FakePolicyBroker> broker;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    broker = std::make_unique<FakePolicyBroker>("late", [](const std::string&) { return Reply(0); });
  });
  EXPECT_TRUE(checker.connect(u"late"));
  // The late thread assigns broker, so it has to be finished before the test ends and destroys
  // that pointer.
  late.join();
  EXPECT_TRUE(checker.isPathAllowed(u"/tmp/file"));
}

}  // namespace
