/*
 * Checks the exception types from a catch site's view: the text each one reports, how the message
 * is stored and copied, and which handlers receive which type. Messages are read through the text
 * helper, which turns the CEncodedString that getMessage returns into UTF-8 for comparison.
 */
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string text(CEncodedString& s) { return s.asUtf8(); }

TEST(Exceptions, MessagesAndDefaultText) {
  QXException fromText("Invalid start position");
  EXPECT_EQ(text(fromText.getMessage()), "Invalid start position");
  CEncodedString composed("bad escape sequence: ");
  composed.appendText("%4");
  QXException fromString(composed);
  EXPECT_EQ(text(fromString.getMessage()), "bad escape sequence: %4");
  CMessageException channel("Read Error");
  EXPECT_EQ(text(channel.getMessage()), "Read Error");
  CInterruptedExeception interrupted;
  EXPECT_EQ(text(interrupted.getMessage()), "CInterruptedException");
}

TEST(Exceptions, MessageIsTheStoredStringItself) {
  QXException e("abc");
  CEncodedString& first = e.getMessage();
  // Called for its side effect of switching the string to UTF-16. Had getMessage returned a fresh
  // copy on each call, the later encoding check would not see the change.
  first.asWide();
  EXPECT_EQ(&first, &e.getMessage());
  EXPECT_EQ(e.getMessage().encoding(), CEncodedString::EncodingUtf16);
}

TEST(Exceptions, CopyOwnsItsMessage) {
  auto original = std::make_unique<CMessageException>("Connection Closed");
  CMessageException copy(*original);
  // The source must be gone before the copy is read, so a copy that merely pointed at the source's
  // message would be reading freed memory.
  original.reset();
  EXPECT_EQ(text(copy.getMessage()), "Connection Closed");

  auto interrupted = std::make_unique<CInterruptedExeception>();
  CInterruptedExeception interruptedCopy(*interrupted);
  interrupted.reset();
  EXPECT_EQ(text(interruptedCopy.getMessage()), "CInterruptedException");
}

// The request loop tests for the interruption first; a handler of the channel
// failure also receives it, and a plain QXException passes both.
TEST(Exceptions, HandlersActOnTheClass) {
  // Handlers are tried in order and the first match wins, so CInterruptedExeception has to be
  // caught before CMessageException, which would otherwise take it and yield "channel".
  auto classify = [](auto thrower) -> std::string {
    try {
      thrower();
    } catch (CInterruptedExeception&) {
      return "interrupted";
    } catch (CMessageException&) {
      return "channel";
    } catch (QXException&) {
      return "other";
    }
    return "none";
  };
  EXPECT_EQ(classify([] { throw CInterruptedExeception(); }), "interrupted");
  EXPECT_EQ(classify([] { throw CMessageException("Read Error"); }), "channel");
  EXPECT_EQ(classify([] { throw QXException("index out of bounds"); }), "other");

  try {
    throw CInterruptedExeception();
  } catch (CMessageException& e) {
    EXPECT_EQ(text(e.getMessage()), "CInterruptedException");
  }
}

}  // namespace
