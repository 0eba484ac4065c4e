#include "foundation/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class Counting : public QXThread {
 public:
  void run() override { runs.fetch_add(1); }
  std::atomic<int> runs{0};
};

// Runs until asked to stop, as a connection's request loop would.
class StopAware : public QXThread {
 public:
  void run() override {
    started = true;
    while (!isStopRequested()) std::this_thread::yield();
  }
  std::atomic<bool> started{false};
};

// QXThread as the second base, as the server channel has it: the thread entry
// gets the QXThread part, and run must still reach the most derived body.
class Other {
 public:
  virtual ~Other() = default;
  int padding[4] = {1, 2, 3, 4};
};
class SecondBase : public Other, public QXThread {
 public:
  void run() override { seenPadding = padding[3]; }
  std::atomic<int> seenPadding{0};
};

class Target : public QXRunnable {
 public:
  explicit Target(std::atomic<int>& runs, std::atomic<bool>* destroyed = nullptr) : runs(runs), destroyed(destroyed) {}
  ~Target() override {
    if (destroyed) *destroyed = true;
  }
  void run() override { runs.fetch_add(1); }
  std::atomic<int>& runs;
  std::atomic<bool>* destroyed;
};

TEST(Thread, JoinWithoutStartAndRepeatedJoinReturnAtOnce) {
  Counting thread;
  thread.join();
  thread.join();
  EXPECT_EQ(thread.runs, 0);
  thread.start();
  thread.join();
  thread.join();
  EXPECT_EQ(thread.runs, 1);
}

TEST(Thread, RunReachesTheSubclassThroughASecondBase) {
  SecondBase thread;
  thread.start();
  thread.join();
  EXPECT_EQ(thread.seenPadding, 4);
}

TEST(Thread, StopRequestIsSeenByTheRunningThread) {
  StopAware thread;
  EXPECT_EQ(thread.isStopRequested(), 0);
  thread.start();
  while (!thread.started) std::this_thread::yield();
  thread.requestStop();
  EXPECT_EQ(thread.isStopRequested(), 1);
  thread.join();
}

TEST(Thread, TargetRunsAndIsDeletedOnlyWhenOwned) {
  std::atomic<int> runs{0};
  std::atomic<bool> ownedDestroyed{false};
  Target borrowed(runs);
  {
    QXThread owning(new Target(runs, &ownedDestroyed), true);
    QXThread borrowing(&borrowed, false);
    owning.start();
    borrowing.start();
    owning.join();
    borrowing.join();
    EXPECT_FALSE(ownedDestroyed);
  }
  EXPECT_TRUE(ownedDestroyed);
  EXPECT_EQ(runs, 2);
  // Without a target, run does nothing.
  QXThread empty;
  empty.run();
}

}  // namespace
