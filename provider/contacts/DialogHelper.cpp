/*
 * Runs one JSON exchange with an external command: the request goes in as a single line, and the
 * output is parsed as the answer. The checks go from the outside in: how the process ended, then
 * its exit status, then whether its output is JSON. Each check that fails returns none, so the
 * output is parsed only after status 0.
 */
#include "provider/contacts/DialogHelper.h"

#include <cstring>
#include <ostream>

#include "provider/process/ChildCommand.h"

namespace postern::provider {

std::optional<nlohmann::json> RunDialogHelper(const std::vector<std::string>& argv, const nlohmann::json& request,
                                              std::ostream& warnings, std::chrono::milliseconds timeout) {
  if (argv.empty() || argv.front().empty()) return std::nullopt;
  const std::string helper = "the dialog helper " + argv.front();
  // Text that is not UTF-8 (a caller's name) reaches the helper as U+FFFD.
  const CommandResult run = RunCommand(
      argv, request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", timeout, kDialogAnswerLimit);
  using Ending = CommandResult::Ending;
  switch (run.ending) {
    case Ending::NotStarted:
    case Ending::Started:  // only detached starts end so
      warnings << "mapi32: cannot start " << helper << ": " << std::strerror(run.code)
               << "; install it or set the profile's dialog\n";
      return std::nullopt;
    case Ending::TimedOut:
      warnings << "mapi32: " << helper << " did not answer within " << timeout.count() << " ms\n";
      return std::nullopt;
    case Ending::TooLong:
      warnings << "mapi32: " << helper << " answered more than " << kDialogAnswerLimit << " bytes\n";
      return std::nullopt;
    case Ending::Signalled:
      warnings << "mapi32: " << helper << " was ended by signal " << run.code << "\n";
      return std::nullopt;
    case Ending::Exited:
      break;
  }
  // This comes before the general nonzero check below, which would turn an ordinary cancel into a
  // warning.
  if (run.code == 1) return std::nullopt;  // the user cancelled
  if (run.code == kDialogNoDisplay) {
    warnings << "mapi32: " << helper
             << " has no display to show the dialog on; ask again from a desktop session (DISPLAY set)\n";
    return std::nullopt;
  }
  if (run.code != 0) {
    warnings << "mapi32: " << helper << " exited with status " << run.code << "\n";
    return std::nullopt;
  }
  // With exceptions turned off, malformed text comes back as a discarded value; empty output does
  // so too.
  nlohmann::json parsed = nlohmann::json::parse(run.output, nullptr, false);
  if (parsed.is_discarded()) {
    warnings << "mapi32: " << helper << " answered with something that is not JSON\n";
    return std::nullopt;
  }
  // Any JSON value gets here, even a bare number or null; its shape is still unchecked.
  return parsed;
}

}  // namespace postern::provider
