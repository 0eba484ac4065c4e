#include "broker/StartUp.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

#include "broker/SendMailConnectionHandler.h"
#include "foundation/Exceptions.h"
#include "ipc/ServerContext.h"
#include "platform/event.h"

namespace {

constexpr uint32_t kBrokerKeyLength = 10;
constexpr uint32_t kIpcKeyLength = 7;
constexpr uint32_t kProcKeyLength = 8;

// The one line the broker writes when it ends on a failure.
void Report(const char* message) { std::fprintf(stderr, "postern-broker: %s\n", message); }

// How long one question may wait for the policy broker's answer: 30 s, or
// POSTERN_POLICY_TIMEOUT_MS (milliseconds, 1 to 30000), which tests set so as
// not to wait half a minute.
DWORD PolicyAnswerTimeoutMs() {
  const char* text = std::getenv("POSTERN_POLICY_TIMEOUT_MS");
  if (text == nullptr || *text == 0) return BrokerPolicyCheckerImpl::kDefaultAnswerTimeoutMs;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != 0 || value == 0 || value > BrokerPolicyCheckerImpl::kDefaultAnswerTimeoutMs) {
    return BrokerPolicyCheckerImpl::kDefaultAnswerTimeoutMs;
  }
  return static_cast<DWORD>(value);
}

// The checker, when one is made, outlives every channel and request that
// borrows it; only start-up destroys it. A question that waits ends when the
// broker is interrupted, so the broker ends with its client even then.
std::unique_ptr<BrokerPolicyCheckerImpl> ConnectPolicyChecker(CEncodedString& name, uint32_t probes,
                                                              HANDLE interruptEvent) {
  const char16_t* wideName = name.asWide();
  if (name.length() == 0) return nullptr;
  auto checker = std::make_unique<BrokerPolicyCheckerImpl>(probes, PolicyAnswerTimeoutMs(), interruptEvent);
  // Kept even when the policy broker cannot be reached: it then refuses every
  // path, which the person is told now rather than as missing attachments.
  if (!checker->connect(wideName)) {
    std::fprintf(stderr,
                 "postern-broker: no policy broker named \"%s\" answers, so every attachment is left out of the "
                 "mail; start that policy broker before the broker, or name the right one\n",
                 name.asUtf8());
  }
  return checker;
}

// `stranded` is set when a channel's thread could not be joined: it may still
// use the context and the checker, so neither may be destroyed.
int Serve(CServerContext& context, StartUpOptions& options, uint32_t probes, bool& stranded) {
  if (!options.ipcFound) return 0;
  std::unique_ptr<BrokerPolicyCheckerImpl> checker =
      ConnectPolicyChecker(options.brokerName, probes, context.interruptEvent);
  if (!options.procFound) return 0;

  int status = 0;
  auto handler = std::make_unique<CSendMailConnectionHandler>(
      options.pipeName.asUtf8(), options.clientProcessIdText.asUtf8(), checker.get(), &context);
  try {
    handler->listen();
  } catch (QXException& failure) {
    Report(failure.getMessage().asUtf8());
    status = 1;
  } catch (std::bad_alloc&) {
    Report("out of memory");
    status = 1;
  } catch (std::exception& failure) {
    Report(failure.what());
    status = 1;
  }
  // Whether the client has ended or the loop failed, a channel's read may wait
  // on a connection that a process other than the client still holds (a child
  // the client forked, say): interrupt them all, so that the teardown can join
  // every thread and the broker ends now, not when that process lets go.
  SetEvent(context.interruptEvent);
  try {
    // Stops and joins every server channel; the destructor then finds none left
    // and closes the dispatcher's handles.
    handler->stopAllChannels();
  } catch (QXException& failure) {
    Report(failure.getMessage().asUtf8());
    // A channel that cannot be joined cannot be deleted either, nor what it
    // borrows; the process is ending.
    (void)handler.release();
    (void)checker.release();
    stranded = true;
    return 1;
  }
  handler.reset();
  return status;
}

}  // namespace

StartUpOptions ReadStartUpOptions(const char* commandText) {
  static const CEncodedString kBrokerKey(" --broker=");
  static const CEncodedString kIpcKey(" --ipc=");
  static const CEncodedString kProcKey(" --proc=");

  StartUpOptions options;
  // Positions and lengths count units of whatever form the line is in once the
  // first search has run; every later search and cut uses that same form.
  CEncodedString commandLine(commandText != nullptr ? commandText : "");
  const uint32_t ipcPosition = commandLine.find(kIpcKey, 0);
  if (ipcPosition == CEncodedString::npos) return options;
  options.ipcFound = true;

  const uint32_t brokerPosition = commandLine.find(kBrokerKey, 0);
  // A " --broker=" after " --ipc=" spans no valid name; it is ignored.
  if (brokerPosition != CEncodedString::npos && brokerPosition + kBrokerKeyLength <= ipcPosition) {
    options.brokerName = commandLine.substring(brokerPosition + kBrokerKeyLength,
                                               static_cast<int32_t>(ipcPosition - brokerPosition - kBrokerKeyLength));
  }

  const uint32_t procPosition = commandLine.find(kProcKey, ipcPosition + kIpcKeyLength);
  if (procPosition == CEncodedString::npos) return options;
  options.procFound = true;
  options.pipeName = CEncodedString::utf8Copy(commandLine.substring(
      ipcPosition + kIpcKeyLength, static_cast<int32_t>(procPosition - ipcPosition - kIpcKeyLength)));
  options.clientProcessIdText = CEncodedString::utf8Copy(commandLine.substring(procPosition + kProcKeyLength));
  return options;
}

int RunBroker(const char* commandLine, uint32_t policyProbes) {
  // Without the interrupt event no channel wait can be made: nothing is served.
  std::unique_ptr<CServerContext> context;
  try {
    context = std::make_unique<CServerContext>();
  } catch (QXException& failure) {
    Report(failure.getMessage().asUtf8());
    return 1;
  }
  StartUpOptions options = ReadStartUpOptions(commandLine);
  bool stranded = false;
  const int status = Serve(*context, options, policyProbes, stranded);
  if (stranded) (void)context.release();
  return status;
}
