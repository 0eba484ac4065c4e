/*
 * Saves a message as a draft and opens it in the profile's compose command. SaveDraft delivers
 * first and starts the command only on a saved draft, whose path ComposeArguments puts into the
 * argument vector.
 */
#include "provider/store/ComposeCommand.h"

#include <cerrno>

#include "provider/store/DetachedCommand.h"

namespace postern::provider {

std::vector<std::string> ComposeArguments(const std::vector<std::string>& compose, const std::string& draftPath) {
  std::vector<std::string> arguments = compose;
  for (std::string& argument : arguments) {
    // A whole argument has to match: "--file={draft}" is passed on as it stands.
    if (argument == "{draft}") argument = draftPath;
  }
  return arguments;
}

StoreStatus StartCompose(const std::vector<std::string>& compose, const std::string& draftPath) {
  if (compose.empty() || compose[0].empty()) return StoreStatus::Failure(EINVAL, "there is no compose command");
  return StartDetached(ComposeArguments(compose, draftPath), "the compose command");
}

StoreStatus SaveDraft(const MaildirStore& store, const ComposedMessage& message,
                      const std::vector<std::string>& compose, std::string& draftPath) {
  StoreStatus status = store.deliver(StoreFolder::Drafts, message, kFlagDraft, draftPath);
  // No command is a success here, while StartCompose itself answers EINVAL for one.
  if (!status.ok() || compose.empty()) return status;
  return StartCompose(compose, draftPath);
}

}  // namespace postern::provider
