/*
 * Runs a mail program detached and turns how it fared during the watch into a StoreStatus: a
 * program that did not start keeps the code reported for it, an early failure or signal becomes
 * ECHILD, and anything else counts as shown.
 */
#include "provider/compose/ComposeCommand.h"

#include <cerrno>

#include "provider/base/StatusFile.h"
#include "provider/process/ChildCommand.h"

namespace postern::provider {

StoreStatus StartCompose(const std::vector<std::string>& argv, std::chrono::milliseconds watch) {
  if (argv.empty() || argv[0].empty()) return StoreStatus::Failure(EINVAL, "there is no compose command");
  ChildOptions options;
  options.output = ChildOptions::Output::ToStandardError;
  options.environmentUnset = {kStatusFileVariable};
  options.watch = watch;
  const CommandResult started = StartDetached(argv, options);
  const std::string named = "the compose command \"" + argv[0] + "\"";
  switch (started.ending) {
    case CommandResult::Ending::NotStarted:
      return StoreStatus::Failure(started.code, "cannot run " + named + ": " + NotStartedReason(argv, started.code));
    case CommandResult::Ending::Exited:
      // Exit status 0 within the watch is a success, while status 3 gives ECHILD with the 3 in the
      // message.
      if (started.code == 0) break;
      return StoreStatus::Failure(ECHILD, named + " ended at once with exit status " + std::to_string(started.code) +
                                              ": it showed no compose window");
    case CommandResult::Ending::Signalled:
      return StoreStatus::Failure(
          ECHILD, named + " was killed by signal " + std::to_string(started.code) + ": it showed no compose window");
    // None of these endings shows a failure, so the form is taken as shown.
    case CommandResult::Ending::Started:  // still running when the watch ended
    case CommandResult::Ending::TimedOut:
    case CommandResult::Ending::TooLong:
      break;
  }
  return StoreStatus::Success();
}

}  // namespace postern::provider
