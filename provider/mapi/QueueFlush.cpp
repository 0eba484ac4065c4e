/*
 * Builds the queue-flushing command from the path dladdr gives for the library that holds this
 * very function.
 */
#include "provider/mapi/QueueFlush.h"

#include <dlfcn.h>
#include <unistd.h>

namespace postern::provider {

std::vector<std::string> QueueFlushCommand(const std::string& profileName) {
  Dl_info library{};
  if (dladdr(reinterpret_cast<void*>(&QueueFlushCommand), &library) == 0 || library.dli_fname == nullptr) return {};
  const std::string self = library.dli_fname;
  const size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  // From /usr/lib/postern/mapi32.so this gives /usr/lib/postern/../../bin/postern-queue, that is
  // /usr/bin/postern-queue.
  const std::string program = self.substr(0, slash) + "/../../bin/postern-queue";
  if (access(program.c_str(), X_OK) != 0) return {};
  return {program, "--profile", profileName, "flush", "--due"};
}

}  // namespace postern::provider
