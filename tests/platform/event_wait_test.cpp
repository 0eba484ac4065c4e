#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/linux/signal_state.h"

namespace {

// Both events start unsignalled; first is manual reset and second is auto reset. The destructor
// closes them even when an ASSERT leaves the test early.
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
  // The higher index is set first, so the result below shows that the index decides and not the
  // order of signalling.
  ASSERT_TRUE(SetEvent(events.second));
  ASSERT_TRUE(SetEvent(events.first));
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_OBJECT_0) << "manual reset stays signalled";
  ASSERT_TRUE(ResetEvent(events.first));
  // The two waits won by index 0 must not have consumed the auto-reset signal at index 1, which is
  // still there to be found.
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
  // The first wait takes the initial signal, so the second finds the auto-reset event clear and
  // the third has to be woken by the setter.
  EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_TIMEOUT);
  std::thread setter([&] {
    // The delay gives the main thread time to block, so the wake-up and not just a set flag is
    // likely to be tested.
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
      // The long but finite timeout lets join return when a signal is lost; the counter then shows
      // the failure instead of a hang.
      if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) ++woken;
    });
  }
  SetEvent(event);
  while (woken.load() == 0) std::this_thread::yield();
  // Gives a wrongly released second waiter time to show up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(woken.load(), 1);
  // The second signal frees the remaining waiter; without it, that thread would sit out its
  // timeout and the count would stay at 1.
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
  // Closing one handle must neither destroy the event nor clear it while another handle is open.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  CloseHandle(second);
}

// A wide name that is not well-formed UTF-16 has no UTF-8 key: two such names
// must not meet in the U+FFFD of their replacement.
TEST(EventWait, AWideNameWithAnUnpairedSurrogateMakesNoEvent) {
  for (char16_t surrogate : {char16_t{0xD800}, char16_t{0xDC01}}) {
    SCOPED_TRACE(static_cast<unsigned>(surrogate));
    const std::u16string name = u"event-wait-" + std::u16string(1, surrogate);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
}

// Whatever the flag went through while nobody watched, the descriptor handed
// out for the next poll, and for as long as that poll watches, is readable
// exactly while the flag is set.
TEST(SignalState, TheWatchedDescriptorIsReadableExactlyWhileTheFlagIsSet) {
  using postern::platform::SignalState;
  // Each case is a string of steps and the state expected after them. For example, "sc" leaves a
  // manual-reset flag set, because consume does not clear it, but an auto-reset flag clear; "scs"
  // sets the latter again.
  struct Case {
    const char* steps;  // s: set, r: reset, c: consume
    bool manualReset;
    bool readable;
  };
  const Case cases[] = {
      {"", true, false},  {"s", true, true},    {"sr", true, false},  {"srs", true, true}, {"srsr", true, false},
      {"sc", true, true}, {"sc", false, false}, {"scs", false, true}, {"ss", true, true},  {"rr", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.steps) + (c.manualReset ? " manual" : " auto"));
    SignalState state(c.manualReset, false);
    const auto readable = [&](int fd) {
      // A zero timeout makes this a snapshot: poll returns 1 if the descriptor is ready now and 0
      // if it is not.
      pollfd probe{fd, POLLIN, 0};
      return poll(&probe, 1, 0) == 1;
    };
    // The descriptor exists before the steps, as it does once a wait has run;
    // the steps run once unwatched and once while watched.
    ASSERT_GE(state.watch(), 0);
    state.unwatch();
    for (const bool watched : {false, true}) {
      SCOPED_TRACE(watched ? "watched" : "unwatched");
      // Both passes use the same state, so a flag left set by the unwatched pass has to be cleared
      // before the watched one.
      state.reset();
      const int fd = watched ? state.watch() : -1;
      for (const char* step = c.steps; *step != '\0'; ++step) {
        if (*step == 's') state.set();
        if (*step == 'r') state.reset();
        if (*step == 'c') state.consume();
      }
      // Checks the descriptor that was handed out before the steps, which has to follow every
      // change made while it is watched.
      if (watched) {
        EXPECT_EQ(readable(fd), c.readable);
        state.unwatch();
      }
      // A new watch must also agree with the flag, including after the unwatched pass, when the
      // steps ran with no descriptor in use.
      const int next = state.watch();
      EXPECT_EQ(readable(next), c.readable);
      state.unwatch();
      EXPECT_EQ(state.peek(), c.readable);
    }
  }
}

// With every descriptor of the process in use, an event that was never waited
// on cannot get its eventfd; a wait on it must still end when it is set, as a
// stop event's must under a descriptor limit.
TEST(EventWait, AWaitEndsOnItsEventEvenWithNoDescriptorLeft) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime itself fails without a free descriptor";
#endif
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::atomic<bool> filled{false};
  // Started first: a thread's start needs no descriptor, but is best not tried without one.
  std::thread setter([&] {
    while (!filled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(event);
  });
  std::vector<int> filler;
  for (int fd; (fd = dup(0)) >= 0;) filler.push_back(fd);
  const int reason = errno;
  filled = true;
  const auto started = std::chrono::steady_clock::now();
  const DWORD woken = WaitForSingleObject(event, 10000);
  const auto waited = std::chrono::steady_clock::now() - started;
  setter.join();
  for (int fd : filler) close(fd);
  EXPECT_EQ(reason, EMFILE);
  EXPECT_EQ(woken, WAIT_OBJECT_0);
  EXPECT_LT(waited, std::chrono::seconds(5));
  CloseHandle(event);
}

TEST(EventWait, InvalidHandlesAndArguments) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The handle value is kept after closing, to serve as the stale handle in the cases below and in
  // the second CloseHandle.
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
