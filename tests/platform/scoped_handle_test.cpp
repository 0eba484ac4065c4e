/*
 * Checks that a ScopedHandle closes its handle exactly when it should. The tests keep raw copies
 * of the handles and probe them with a wait of zero length, during and after the wrapper's life. A
 * failed open, whether null or INVALID_HANDLE_VALUE, must count as empty.
 */
#include "platform/scoped_handle.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/event.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace {

// A handle that is still open can be waited on; a closed one is an invalid handle.
bool IsOpen(HANDLE handle) { return WaitForSingleObject(handle, 0) != WAIT_FAILED; }

// The event is unsignalled, so probing it times out, which IsOpen counts as open.
HANDLE NewEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

TEST(ScopedHandle, ClosesWhatItHoldsOnceAndHandsOverWithTake) {
  // All four are created before any is closed, so no new event can take over a closed handle's
  // value and look open.
  HANDLE closedAtScopeEnd = NewEvent();
  HANDLE taken = NewEvent();
  HANDLE replaced = NewEvent();
  HANDLE moved = NewEvent();
  {
    ScopedHandle first(closedAtScopeEnd);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), closedAtScopeEnd);

    ScopedHandle second(taken);
    EXPECT_EQ(second.take(), taken);
    EXPECT_FALSE(second);

    ScopedHandle third(replaced);
    third.reset(moved);
    EXPECT_FALSE(IsOpen(replaced)) << "reset closes the handle it held";

    ScopedHandle fourth(std::move(third));
    EXPECT_FALSE(third);
    EXPECT_EQ(fourth.get(), moved);
    EXPECT_TRUE(IsOpen(moved)) << "a move closes nothing";
  }
  EXPECT_FALSE(IsOpen(closedAtScopeEnd));
  EXPECT_FALSE(IsOpen(moved));
  EXPECT_TRUE(IsOpen(taken));
  // take() gave up ownership, so the test must close this one itself.
  EXPECT_TRUE(CloseHandle(taken));
}

TEST(ScopedHandle, AFailedOpenOfEitherKindIsNoHandle) {
  // CreateFileW fails with INVALID_HANDLE_VALUE, CreateMutexW and OpenProcess with null.
  ScopedHandle file(CreateFileW(u"/nonexistent-postern-dir/file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  // get() still returns the raw failure value; only the bool test treats it as empty.
  EXPECT_EQ(file.get(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(file);
  ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, 0));
  EXPECT_EQ(process.get(), nullptr);
  EXPECT_FALSE(process);
}

}  // namespace
