// Drafts and the compose form: the message is saved in Drafts (flag D) and,
// when the profile has a compose command, that command is started with each
// argument that is exactly "{draft}" replaced by the draft's path. It runs
// directly (no shell), detached from the caller: it is not waited for, and
// leaves no zombie behind (it is started from a child that ends at once).
#pragma once

#include <string>
#include <vector>

#include "provider/store/ComposedMessage.h"
#include "provider/store/MaildirStore.h"
#include "provider/store/StoreStatus.h"

namespace postern::provider {

// The argument vector with "{draft}" arguments replaced by `draftPath`.
std::vector<std::string> ComposeArguments(const std::vector<std::string>& compose, const std::string& draftPath);

// Starts the command; fails (ENOENT, EACCES, …) when it cannot be executed.
StoreStatus StartCompose(const std::vector<std::string>& compose, const std::string& draftPath);

// Saves the message in Drafts and starts `compose` on it when not empty. A
// draft that was saved stays saved when the command cannot be started
// (`draftPath` is set either way once saved).
StoreStatus SaveDraft(const MaildirStore& store, const ComposedMessage& message,
                      const std::vector<std::string>& compose, std::string& draftPath);

}  // namespace postern::provider
