// CPolicyPipeClient: one transaction at a time with the policy broker's pipe
// (PolicyPipePath); one pipe connection per request.
// A transaction has a bounded time: a policy broker that does not answer within
// it is taken for one that is not there, and is not asked again.
#pragma once

#include <string>

#include "ipc/PolicyMessages.h"
#include "platform/scoped_handle.h"
#include "platform/thread.h"
#include "platform/types.h"

class CPolicyPipeClient {
 public:
  // sendRequest results.
  static constexpr uint32_t kReplyReceived = 0;
  static constexpr uint32_t kTransactionFailed = 8;
  static constexpr uint32_t kNoPipeOrMutex = 9;
  static constexpr uint32_t kTimedOut = 10;
  // An earlier transaction timed out; this one was not tried.
  static constexpr uint32_t kNotAnswering = 11;

  static constexpr DWORD kDefaultAnswerTimeoutMs = 30000;

  // `answerTimeoutMs` bounds each transaction from the open to the reply.
  // `interruptEvent`, when given, ends a transaction that waits as soon as it is
  // signalled (the broker is ending); it must outlive the client.
  explicit CPolicyPipeClient(const char16_t* brokerName, DWORD answerTimeoutMs = kDefaultAnswerTimeoutMs,
                             HANDLE interruptEvent = nullptr);
  ~CPolicyPipeClient();
  CPolicyPipeClient(const CPolicyPipeClient&) = delete;
  CPolicyPipeClient& operator=(const CPolicyPipeClient&) = delete;

  // Whether the policy broker's pipe exists and accepts connections.
  bool probe();
  // `replyBytes` receives how many bytes of the reply came; bytes that did not
  // come stay as the caller left them. A transaction that ends without any
  // reply is a failed one. Once one transaction has timed out, every later one
  // gives kNotAnswering at once, without a connection.
  uint32_t sendRequest(const PolicyRequest& request, PolicyReply& reply, DWORD* replyBytes = nullptr);

  const std::u16string& pipePath() const { return path; }
  const std::u16string& name() const { return brokerName; }
  DWORD answerTimeout() const { return answerTimeoutMs; }

 private:
  bool transact(const PolicyRequest& request, PolicyReply& reply, DWORD& received);

  std::u16string brokerName;
  std::u16string path;
  DWORD answerTimeoutMs;
  HANDLE interruptEvent;
  bool silent = false;  // under lock
  ScopedHandle mutex;
  CRITICAL_SECTION lock;
};
