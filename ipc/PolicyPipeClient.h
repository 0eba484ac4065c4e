// CPolicyPipeClient: one transaction at a time with the policy broker's pipe
// "\\.\pipe\XIPC_SRV\" followed by its name; one pipe connection per request.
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

  explicit CPolicyPipeClient(const char16_t* brokerName);
  ~CPolicyPipeClient();
  CPolicyPipeClient(const CPolicyPipeClient&) = delete;
  CPolicyPipeClient& operator=(const CPolicyPipeClient&) = delete;

  // Whether the policy broker's pipe exists and accepts connections.
  bool probe();
  // `replyBytes` receives how many bytes of the reply came; bytes that did not
  // come stay as the caller left them. A transaction that ends without any
  // reply is a failed one.
  uint32_t sendRequest(const PolicyRequest& request, PolicyReply& reply, DWORD* replyBytes = nullptr);

  const std::u16string& pipePath() const { return path; }

 private:
  bool transact(const PolicyRequest& request, PolicyReply& reply, DWORD& received);

  std::u16string brokerName;
  std::u16string path;
  ScopedHandle mutex;
  CRITICAL_SECTION lock;
};
