#include "ipc/ServerContext.h"

#include <gtest/gtest.h>

#include "platform/event.h"
#include "platform/handle.h"

namespace {

TEST(ServerContext, StartsRunningWithAnUnsignalledManualResetEvent) {
  CServerContext context;
  EXPECT_EQ(context.stopFlag, 0);
  ASSERT_NE(context.interruptEvent, nullptr);
  EXPECT_EQ(WaitForSingleObject(context.interruptEvent, 0), WAIT_TIMEOUT);
  // Manual reset: once signalled, every later wait ends at once.
  ASSERT_TRUE(SetEvent(context.interruptEvent));
  EXPECT_EQ(WaitForSingleObject(context.interruptEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(context.interruptEvent, 0), WAIT_OBJECT_0);
  // The channel-set monitor is usable at once.
  CMonitorLock lock(context.channelsMonitor);
}

}  // namespace
