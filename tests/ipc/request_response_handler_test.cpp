// The request loop on a real pipe: one response per request, and what ends it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/Exceptions.h"
#include "ipc/RequestResponseHandler.h"
#include "ipc/ServerContext.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ServerPipe.h"

using postern::testing::ScopedPipeDir;
using postern::testing::ServerPipe;
using postern::testing::Word;

namespace {

// Answers "upper:" followed by the request in capitals; "throw" makes handling fail.
class EchoHandler : public CRequestResponseHandler {
 public:
  using CRequestResponseHandler::CRequestResponseHandler;
  const char* channelName() override { return "echo"; }
  void handleRequest(CMessage& request, CMessage& response) override {
    std::string text(reinterpret_cast<const char*>(request.payload));
    if (text == "throw") throw QXException("handling failed");
    std::string answer = "upper:";
    for (char c : text) answer.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    response.setReply(request.id, reinterpret_cast<const unsigned char*>(answer.data()),
                      static_cast<uint32_t>(answer.size()));
  }
};

// Runs serve to its end; "" when it returned, else the class and message of what left it.
std::string Serve(EchoHandler& handler) {
  try {
    handler.serve();
  } catch (CMessageException& failure) {
    return std::string("CMessageException: ") + failure.getMessage().asUtf8();
  } catch (QXException& failure) {
    return std::string("QXException: ") + failure.getMessage().asUtf8();
  }
  return "";
}

class RequestLoopTest : public ::testing::Test {
 protected:
  RequestLoopTest() : pipe("loop"), handler(&context, "loop", pipe.take()) {}
  ScopedPipeDir pipes;
  CServerContext context;
  ServerPipe pipe;
  EchoHandler handler;
};

TEST_F(RequestLoopTest, AnswersEachRequestUntilTheClientCloses) {
  std::string ended = "not yet";
  std::thread loop([&] { ended = Serve(handler); });
  for (uint32_t id : {1u, 2u}) {
    PosternResponse response;
    ASSERT_EQ(pipe.client.request(id, "abc" + std::to_string(id), response), 0u);
    EXPECT_EQ(response.id, id);
    // The request arrived with its terminator, which the answer does not echo.
    EXPECT_EQ(response.payload, "upper:ABC" + std::to_string(id));
  }
  pipe.client.close();
  loop.join();
  EXPECT_EQ(ended, "");
  EXPECT_EQ(handler.pipeHandle(), INVALID_HANDLE_VALUE);
}

TEST_F(RequestLoopTest, ProtocolErrorClosesTheChannelAndIsPassedOn) {
  std::string ended;
  std::thread loop([&] { ended = Serve(handler); });
  for (uint32_t word : {0x12345678u, CSharedMemoryChannel::kFrameVersion, 1u, 1u, 1u})
    ASSERT_EQ(pipe.client.sendRaw(Word(word).data(), 4), 0u);
  loop.join();
  EXPECT_EQ(ended, "CMessageException: Invalid Message Header");
  EXPECT_EQ(handler.pipeHandle(), INVALID_HANDLE_VALUE);
  PosternResponse response;
  EXPECT_EQ(pipe.client.readResponse(response), 109u);  // ERROR_BROKEN_PIPE, no response
}

TEST_F(RequestLoopTest, FailedHandlingGetsNoResponseAndLeavesThePipeOpen) {
  std::string ended;
  std::thread loop([&] { ended = Serve(handler); });
  ASSERT_EQ(pipe.client.sendRequest(4, "throw"), 0u);
  loop.join();
  EXPECT_EQ(ended, "QXException: handling failed");
  EXPECT_NE(handler.pipeHandle(), INVALID_HANDLE_VALUE);
  // Nothing was written before the failure: once the server end closes, the
  // client finds the end of the stream and no frame.
  handler.close();
  PosternResponse response;
  EXPECT_EQ(pipe.client.readResponse(response), 109u);
}

}  // namespace
