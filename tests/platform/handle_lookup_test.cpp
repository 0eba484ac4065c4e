// Each thread keeps its last handle lookups; a close anywhere makes them stale,
// so that no thread finds a closed handle, even one it looked up a moment ago.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"

namespace {

// Until thread `tid` of this process sleeps: a thread that has just called a
// wait is asleep in it once it looked its handles up.
void AwaitAsleep(pid_t tid) {
  for (;;) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');
    if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S') return;
    std::this_thread::yield();
  }
}

TEST(HandleLookup, AHandleClosedOnOneThreadIsNotFoundByAnotherThatLookedItUp) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  // A wait in progress keeps the record alive past the close, as an
  // operation in progress does.
  std::atomic<pid_t> waiterTid{0};
  std::thread waiter([&] {
    waiterTid = gettid();
    const HANDLE both[2] = {event, stop};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  });
  std::atomic<int> step{0};
  std::thread user([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(ResetEvent(event));
      EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    }
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(event)) << "closed once only";
  });
  while (step.load() != 1 || waiterTid.load() == 0) std::this_thread::yield();
  AwaitAsleep(waiterTid);  // the close comes while the wait is in progress
  ASSERT_TRUE(CloseHandle(event));
  step = 2;
  user.join();
  ASSERT_TRUE(SetEvent(stop));
  waiter.join();
  CloseHandle(stop);
}

// Threads that look up, make and close handles while another closes the one
// they share: each finds its own handle until its close and never after.
TEST(HandleLookup, LookupsRacingClosesNeverFindAClosedHandle) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  std::atomic<HANDLE> shared{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!done.load()) {
        HANDLE mine = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        SetEvent(shared.load());  // may meet the shared handle closed
        if (!SetEvent(mine) || WaitForSingleObject(mine, 0) != WAIT_OBJECT_0) ++wrong;
        CloseHandle(mine);
        if (SetEvent(mine)) ++wrong;
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    HANDLE old = shared.exchange(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(CloseHandle(old));
  }
  done = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  CloseHandle(shared.load());
}

}  // namespace
