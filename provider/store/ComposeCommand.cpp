#include "provider/store/ComposeCommand.h"

#include <cerrno>

namespace postern::provider {

std::vector<std::string> ComposeArguments(const std::vector<std::string>& compose, const std::string& draftPath) {
  std::vector<std::string> arguments = compose;
  for (std::string& argument : arguments) {
    if (argument == "{draft}") argument = draftPath;
  }
  return arguments;
}
StoreStatus StartCompose(const std::vector<std::string>&, const std::string&) {
  return StoreStatus::Failure(ENOSYS, "not yet");
}
StoreStatus SaveDraft(const MaildirStore&, const ComposedMessage&, const std::vector<std::string>&, std::string&) {
  return StoreStatus::Failure(ENOSYS, "not yet");
}

}  // namespace postern::provider
