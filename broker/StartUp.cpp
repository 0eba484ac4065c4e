#include "broker/StartUp.h"

#include <cstdio>
#include <memory>
#include <new>

#include "broker/ServerContext.h"
#include "foundation/EncodedString.h"
#include "foundation/Exceptions.h"
#include "ipc/SendMailConnectionHandler.h"
#include "platform/event.h"

namespace {

const CEncodedString kBrokerKey(" --broker=");
const CEncodedString kIpcKey(" --ipc=");
const CEncodedString kProcKey(" --proc=");
constexpr uint32_t kBrokerKeyLength = 10;
constexpr uint32_t kIpcKeyLength = 7;
constexpr uint32_t kProcKeyLength = 8;

// The one line the broker writes when it ends on a failure.
void Report(const char* message) { std::fprintf(stderr, "postern-broker: %s\n", message); }

// The checker, when one is made, lives as long as the process: channels and
// requests borrow it, and only start-up may destroy it.
std::unique_ptr<BrokerPolicyCheckerImpl> ConnectPolicyChecker(CEncodedString& commandLine, uint32_t ipcPosition,
                                                              uint32_t probes) {
  uint32_t brokerPosition = commandLine.find(kBrokerKey, 0);
  if (brokerPosition == CEncodedString::npos) return nullptr;
  // A --broker= written after --ipc= spans no valid name; it is ignored.
  if (brokerPosition + kBrokerKeyLength > ipcPosition) return nullptr;
  CEncodedString name =
      commandLine.substring(brokerPosition + kBrokerKeyLength, static_cast<int32_t>(ipcPosition - brokerPosition - kBrokerKeyLength));
  const char16_t* wideName = name.asWide();
  if (name.length() == 0) return nullptr;
  auto checker = std::make_unique<BrokerPolicyCheckerImpl>(probes);
  // Kept even when the policy broker cannot be reached: it then refuses every path.
  checker->connect(wideName);
  return checker;
}

int Serve(CServerContext& context, const char* commandText, uint32_t probes) {
  CEncodedString commandLine(commandText);
  uint32_t ipcPosition = commandLine.find(kIpcKey, 0);
  if (ipcPosition == CEncodedString::npos) return 0;

  std::unique_ptr<BrokerPolicyCheckerImpl> checker = ConnectPolicyChecker(commandLine, ipcPosition, probes);

  uint32_t procPosition = commandLine.find(kProcKey, ipcPosition + kIpcKeyLength);
  if (procPosition == CEncodedString::npos) return 0;
  CEncodedString pipeName = CEncodedString::utf8Copy(
      commandLine.substring(ipcPosition + kIpcKeyLength, static_cast<int32_t>(procPosition - ipcPosition - kIpcKeyLength)));
  CEncodedString clientProcessIdText =
      CEncodedString::utf8Copy(commandLine.substring(procPosition + kProcKeyLength));

  int status = 0;
  auto handler = std::make_unique<CSendMailConnectionHandler>(pipeName.asUtf8(), clientProcessIdText.asUtf8(),
                                                              checker.get(), &context);
  try {
    handler->listen();
  } catch (QXException& failure) {
    Report(failure.getMessage().asUtf8());
    status = 1;
  } catch (std::bad_alloc&) {
    Report("out of memory");
    status = 1;
  }
  if (status != 0) {
    // The client may still be there, so its channels' reads would never end on
    // their own: interrupt them all, so that the teardown can join every thread.
    SetEvent(context.interruptEvent);
  }
  try {
    // Stops and joins every server channel; the destructor then finds none left
    // and closes the dispatcher's handles.
    handler->stopAllChannels();
  } catch (QXException& failure) {
    Report(failure.getMessage().asUtf8());
    // A channel that cannot be joined cannot be deleted either; the process is ending.
    (void)handler.release();
    return 1;
  }
  handler.reset();
  return status;
}

}  // namespace

int RunBroker(const char* commandLine, uint32_t policyProbes) {
  // Without the interrupt event no channel wait can be made: nothing is served.
  std::unique_ptr<CServerContext> context;
  try {
    context = std::make_unique<CServerContext>();
  } catch (QXException& failure) {
    Report(failure.getMessage().asUtf8());
    return 1;
  }
  if (context->interruptEvent == nullptr) {
    Report("unable to create the interrupt event");
    return 1;
  }
  return Serve(*context, commandLine != nullptr ? commandLine : "", policyProbes);
}
