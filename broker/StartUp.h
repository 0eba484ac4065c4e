// The broker's start-up: read the options from the whole command line (program
// path first), connect the policy checker, serve the pipe until the client
// process ends. RunBroker is what postern-broker's main calls.
#pragma once

#include <cstdint>

#include "foundation/EncodedString.h"
#include "ipc/BrokerPolicyCheckerImpl.h"

// The three options as start-up finds them. A value runs up to where the next
// expected key begins, so values may hold blanks.
struct StartUpOptions {
  bool ipcFound = false;               // " --ipc=" present: the policy broker is looked for
  bool procFound = false;              // " --proc=" after it as well: the pipe is served
  CEncodedString brokerName;           // empty: no policy checker
  CEncodedString pipeName;             // UTF-8
  CEncodedString clientProcessIdText;  // UTF-8, the whole rest of the line
};

StartUpOptions ReadStartUpOptions(const char* commandLine);

// Returns 0 on every path that serves or has nothing to serve. A failure of the
// accept loop or of the teardown (an exception) is reported as one line on
// standard error and gives 1, as does a server context that cannot be made.
// `policyProbes` is how often a named policy broker's pipe is looked for.
int RunBroker(const char* commandLine, uint32_t policyProbes = BrokerPolicyCheckerImpl::kDefaultProbes);
