// postern-broker: serves the pipe named by --ipc= for the client process named by
// --proc=, asking the policy broker named by --broker= about attachment paths.
#include <cstdio>
#include <cstring>

#include "broker/StartUp.h"
#include "platform/extensions.h"
#include "platform/process.h"

namespace {

constexpr char kUsage[] =
    "usage: postern-broker [--broker=POLICY] --ipc=PIPE --proc=PID\n"
    "Serves the pipe PIPE for the process PID until it ends, asking the policy\n"
    "broker POLICY before reading any attachment. Started by its client, which\n"
    "passes the options in this order. See postern-broker(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor: none of the broker's own may become a
  // standard one, a reader of its output that went away ends no request, and
  // a mail larger than the file size limit fails its request instead of
  // ending the broker.
  OpenClosedStandardDescriptors();
  IgnoreBrokenPipeSignal();
  IgnoreFileSizeSignal();
  // A line with no " --ipc=" serves nothing and exits 0; these two only add
  // their text to that.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("postern-broker " POSTERN_VERSION);
    return 0;
  }
  return RunBroker(GetCommandLineA());
}
