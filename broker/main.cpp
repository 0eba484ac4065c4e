// postern-broker: serves the pipe named by --ipc= for the client process named by
// --proc=, asking the policy broker named by --broker= about attachment paths.
#include "broker/StartUp.h"
#include "platform/process.h"

int main() { return RunBroker(GetCommandLineA()); }
