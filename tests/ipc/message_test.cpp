// CMessage: a new message, and replacing its payload.
#include "ipc/Message.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/process.h"

namespace {

TEST(Message, SetContentAndSetReplyReplaceThePayload) {
  CMessage message;
  EXPECT_EQ(message.id, 0u);
  EXPECT_EQ(message.senderProcessId, GetCurrentProcessId());
  EXPECT_EQ(message.payload, nullptr);

  message.setContent(3, 99, reinterpret_cast<const unsigned char*>("abcdef"), 6);
  EXPECT_EQ(message.id, 3u);
  EXPECT_EQ(message.senderProcessId, 99u);
  ASSERT_EQ(message.dataLength, 6u);
  // A payload re-set from its own bytes: the old buffer is read before it goes.
  message.setContent(4, 99, message.payload + 2, 3);
  ASSERT_EQ(message.dataLength, 3u);
  EXPECT_EQ(std::memcmp(message.payload, "cde", 3), 0);

  message.setReply(5, nullptr, 0);
  EXPECT_EQ(message.id, 5u);
  EXPECT_EQ(message.senderProcessId, GetCurrentProcessId());
  EXPECT_EQ(message.dataLength, 0u);
  EXPECT_EQ(message.payload, nullptr);
}

}  // namespace
