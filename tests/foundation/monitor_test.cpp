#include "foundation/Monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "foundation/Exceptions.h"

namespace {

constexpr const char* kNotOwner = "must own monitor prior to calling exit()";

// The message of the QXException that `action` throws, or "" when it throws none.
template <typename Action>
std::string ThrownMessage(Action action) {
  try {
    action();
  } catch (QXException& e) {
    return e.getMessage().asUtf8();
  }
  return "";
}

// Enters the monitor on a thread of its own and holds it until told to go.
class Contender {
 public:
  explicit Contender(QXMonitor& monitor)
      : thread([this, &monitor] {
          monitor.enter();
          entered = true;
          while (!leave) std::this_thread::yield();
          monitor.exit();
        }) {}
  ~Contender() {
    leave = true;
    thread.join();
  }
  // Gives a thread that could enter every chance to do so; never fails for timing.
  bool enteredAfterAWhile() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return entered;
  }
  void waitUntilEntered() {
    while (!entered) std::this_thread::yield();
  }

  std::atomic<bool> entered{false};
  std::atomic<bool> leave{false};
  std::thread thread;
};

TEST(Monitor, NestedEntersReleaseOnlyAtTheLastExit) {
  QXMonitor monitor;
  for (int i = 0; i < 3; ++i) monitor.enter();
  Contender other(monitor);
  for (int i = 0; i < 2; ++i) {
    monitor.exit();
    EXPECT_FALSE(other.enteredAfterAWhile()) << "released after exit " << i + 1;
  }
  monitor.exit();
  other.waitUntilEntered();
  EXPECT_EQ(ThrownMessage([&] { monitor.exit(); }), kNotOwner);
}

TEST(Monitor, ExitByANonOwnerThrowsAndLeavesTheHoldIntact) {
  QXMonitor monitor;
  EXPECT_EQ(ThrownMessage([&] { monitor.exit(); }), kNotOwner);
  monitor.enter();
  std::string message;
  std::thread([&] { message = ThrownMessage([&] { monitor.exit(); }); }).join();
  EXPECT_EQ(message, kNotOwner);
  {
    Contender other(monitor);
    EXPECT_FALSE(other.enteredAfterAWhile());
    EXPECT_EQ(ThrownMessage([&] { monitor.exit(); }), "");
    other.waitUntilEntered();
  }
  EXPECT_EQ(ThrownMessage([&] { monitor.exit(); }), kNotOwner);
}

TEST(Monitor, NestedMonitorsKeepSeparateDepths) {
  QXMonitor outer, inner;
  outer.enter();
  inner.enter();
  inner.exit();
  {
    // The inner monitor is free for others; the outer one is still held.
    Contender innerUser(inner);
    innerUser.waitUntilEntered();
    Contender outerUser(outer);
    EXPECT_FALSE(outerUser.enteredAfterAWhile());
    outer.exit();
    outerUser.waitUntilEntered();
  }
  EXPECT_EQ(ThrownMessage([&] { inner.exit(); }), kNotOwner);
  EXPECT_EQ(ThrownMessage([&] { outer.exit(); }), kNotOwner);
}

TEST(MonitorLock, ExitsOnceWhenItsScopeIsLeftByAnException) {
  QXMonitor monitor;
  monitor.enter();
  EXPECT_EQ(ThrownMessage([&] {
              CMonitorLock lock(monitor);
              throw QXException("inside");
            }),
            "inside");
  // The outer enter is still held: one exit succeeds, the next fails.
  EXPECT_EQ(ThrownMessage([&] { monitor.exit(); }), "");
  EXPECT_EQ(ThrownMessage([&] { monitor.exit(); }), kNotOwner);
}

TEST(MonitorLock, ReleaseBeforeTheEndOfScopeLeavesTheDestructorNothingToDo) {
  QXMonitor monitor;
  {
    CMonitorLock lock(monitor);
    lock.release();
    lock.release();
    EXPECT_EQ(ThrownMessage([&] { monitor.exit(); }), kNotOwner);
    Contender other(monitor);
    other.waitUntilEntered();
  }
  EXPECT_EQ(ThrownMessage([&] { monitor.exit(); }), kNotOwner);
}

}  // namespace
