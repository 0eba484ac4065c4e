// The context's interrupt event as the channels use it: listed beside the event
// of a pending pipe operation, it ends that wait on the channel's thread, and,
// being manual-reset, every wait that starts afterwards.
#include "ipc/ServerContext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "platform/scoped_handle.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ServerPipe.h"

namespace {

using postern::testing::ScopedPipeDir;
using postern::testing::ServerPipe;

TEST(ServerContext, InterruptEventEndsAPendingReadWaitOnAnotherThreadAndEveryLaterWait) {
  ScopedPipeDir pipes;
  CServerContext context;
  EXPECT_EQ(context.stopFlag, 0);
  ServerPipe link("context");
  const ScopedHandle ioEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(ioEvent);
  OVERLAPPED overlapped{};
  overlapped.hEvent = ioEvent.get();
  unsigned char byte = 0;
  // The client sends nothing, so the read stays pending.
  ASSERT_FALSE(ReadFile(link.server.get(), &byte, 1, nullptr, &overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

  const HANDLE waited[2] = {ioEvent.get(), context.interruptEvent};
  auto wait = std::async(std::launch::async, [&] { return WaitForMultipleObjects(2, waited, FALSE, 20000); });
  EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "the event starts unsignalled, so nothing ends the wait yet";

  ASSERT_TRUE(SetEvent(context.interruptEvent));
  ASSERT_EQ(wait.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(wait.get(), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, waited, FALSE, 0), WAIT_OBJECT_0 + 1) << "a later wait ends at once";
  EXPECT_EQ(WaitForMultipleObjects(2, waited, FALSE, 0), WAIT_OBJECT_0 + 1) << "and so does every one after it";
}

}  // namespace
