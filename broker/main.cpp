// postern-broker: serves the pipe named by --ipc= for the client process named by
// --proc=, asking the policy broker named by --broker= about attachment paths.
#include "broker/StartUp.h"
#include "platform/extensions.h"
#include "platform/process.h"

int main() {
  // Before anything opens a descriptor: none of the broker's own may become a
  // standard one, and a reader of its output that went away ends no request.
  OpenClosedStandardDescriptors();
  IgnoreBrokenPipeSignal();
  return RunBroker(GetCommandLineA());
}
