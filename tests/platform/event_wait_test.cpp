#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"

namespace {

struct EventPair {
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE second = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ~EventPair() {
    CloseHandle(first);
    CloseHandle(second);
  }
};

TEST(EventWait, LowestSignalledIndexWins) {
  EventPair events;
  ASSERT_NE(events.first, nullptr);
  HANDLE set[2] = {events.first, events.second};
  ASSERT_TRUE(SetEvent(events.second));
  ASSERT_TRUE(SetEvent(events.first));
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_OBJECT_0) << "manual reset stays signalled";
  ASSERT_TRUE(ResetEvent(events.first));
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_TIMEOUT) << "auto reset consumed by the wait";
}

TEST(EventWait, TimesOutWhenNothingIsSignalled) {
  EventPair events;
  EXPECT_EQ(WaitForSingleObject(events.first, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(events.second, 30), WAIT_TIMEOUT);
}

TEST(EventWait, InitialStateAndWakeFromAnotherThread) {
  HANDLE initiallySet = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_TIMEOUT);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(initiallySet);
  });
  EXPECT_EQ(WaitForSingleObject(initiallySet, INFINITE), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(initiallySet);
}

TEST(EventWait, AutoResetReleasesOneWaiterPerSignal) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> woken{0};
  std::thread waiters[2];
  for (auto& waiter : waiters) {
    waiter = std::thread([&] {
      if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) ++woken;
    });
  }
  SetEvent(event);
  while (woken.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(woken.load(), 1);
  SetEvent(event);
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 2);
  CloseHandle(event);
}

TEST(EventWait, NamedEventIsSharedAndReportsExisting) {
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "event-wait-test");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateEventA(nullptr, TRUE, FALSE, "event-wait-test");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_NE(first, second);
  SetEvent(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  CloseHandle(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  CloseHandle(second);
}

TEST(EventWait, InvalidHandlesAndArguments) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  struct Case {
    const char* what;
    HANDLE handle;
  } cases[] = {{"closed", event}, {"null", nullptr}, {"invalid", INVALID_HANDLE_VALUE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(c.handle, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(c.handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
