// postern-dialog: the dialog helper of the Postern MAPI provider. Reads one
// request of the dialog helper protocol on standard input, shows it with zenity
// when there is a display ($DISPLAY), and writes the answer on standard output.
// Exit status: 0 answered, 1 cancelled, 2 a request it cannot read or a zenity
// that does not run, 3 no display to show it on.
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/extensions.h"
#include "provider/contacts/DialogHelper.h"
#include "provider/process/ChildCommand.h"
#include "tools/dialog/ZenityDialogs.h"

namespace {

struct ZenityFailure {
  bool failed = false;
};

// zenity's status 0 is OK and 1 cancel; anything else means it could not show
// the window, which is reported as a failure rather than as the user's cancel.
std::optional<std::string> RunZenity(const postern::dialog::ZenityWindow& window, void* context) {
  const postern::provider::CommandResult run = postern::provider::RunCommand(
      window.argv, window.input, postern::provider::kDialogTimeout, postern::provider::kDialogAnswerLimit);
  if (run.ending == postern::provider::CommandResult::Ending::Exited && run.code == 0) return run.output;
  if (run.ending != postern::provider::CommandResult::Ending::Exited || run.code != 1) {
    static_cast<ZenityFailure*>(context)->failed = true;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // None of the descriptors opened from here on may become a standard one.
  OpenClosedStandardDescriptors();
  // The provider runs it with no arguments; these two are for people.
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::cout << "usage: postern-dialog < REQUEST\n"
                 "The dialog helper of the Postern MAPI provider: reads one JSON request on\n"
                 "standard input, shows it with zenity and writes the answer on standard output.\n"
                 "Exit status: 0 answered, 1 cancelled, 2 a request it cannot read or a zenity\n"
                 "that does not run, 3 no display ($DISPLAY unset). See postern-dialog(1).\n";
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "postern-dialog " POSTERN_VERSION "\n";
    return 0;
  }
  const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
  if (request.is_discarded()) {
    std::cerr << "postern-dialog: the request is not JSON\n";
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  // Nowhere to show it: not the person's cancel, and the provider says so.
  if (display == nullptr || *display == '\0') {
    std::cerr << "postern-dialog: no display to show the dialog on (DISPLAY is not set)\n";
    return postern::provider::kDialogNoDisplay;
  }

  ZenityFailure failure;
  nlohmann::json answer;
  std::string why;
  switch (postern::dialog::ShowDialog(request, RunZenity, &failure, answer, why)) {
    case postern::dialog::DialogOutcome::Answered:
      std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
      return 0;
    case postern::dialog::DialogOutcome::BadRequest:
      std::cerr << "postern-dialog: " << why << "\n";
      return 2;
    case postern::dialog::DialogOutcome::Cancelled:
      if (failure.failed) std::cerr << "postern-dialog: zenity could not show the dialog\n";
      return failure.failed ? 2 : 1;
  }
  return 2;
}
