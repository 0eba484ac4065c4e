// BrokerPolicyCheckerImpl: asks the policy broker named on the command line
// whether a path may be read. Refuses everything until connected, for ever when
// connect gave up, and from the first question the policy broker left
// unanswered for its whole bound on (saying so on standard error).
#pragma once

#include <cstdint>
#include <memory>

#include "ipc/BrokerPolicyChecker.h"
#include "platform/types.h"

class CPolicyPipeClient;

class BrokerPolicyCheckerImpl final : public BrokerPolicyChecker {
 public:
  static constexpr uint32_t kDefaultProbes = 2000;
  static constexpr DWORD kProbeIntervalMs = 20;
  static constexpr DWORD kDefaultAnswerTimeoutMs = 30000;

  // `probes`: how many times connect looks for the policy broker's pipe;
  // `answerTimeoutMs`: how long one question may wait for its answer;
  // `interruptEvent`: when signalled, a waiting question ends refused (the
  // broker is ending). It must outlive the checker.
  explicit BrokerPolicyCheckerImpl(uint32_t probes = kDefaultProbes, DWORD answerTimeoutMs = kDefaultAnswerTimeoutMs,
                                   HANDLE interruptEvent = nullptr);
  ~BrokerPolicyCheckerImpl();
  BrokerPolicyCheckerImpl(const BrokerPolicyCheckerImpl&) = delete;
  BrokerPolicyCheckerImpl& operator=(const BrokerPolicyCheckerImpl&) = delete;

  // Probes every 20 ms until the pipe is there; returns the connected flag.
  bool connect(const char16_t* brokerName);
  bool isPathAllowed(const char16_t* path) override;

  bool isConnected() const { return connected != 0; }

 private:
  std::unique_ptr<CPolicyPipeClient> client;
  uint8_t connected = 0;
  uint32_t probes;
  DWORD answerTimeoutMs;
  HANDLE interruptEvent;
};
