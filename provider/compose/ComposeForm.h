// The compose form: a message saved in Drafts (flag D) and shown in the mail
// program the profile's `compose` names (a preset, "auto", or a command of
// its own), with recipients, subject, body and every attachment in the form
// that program takes them.
//
// The draft: a program handed the whole mail by its arguments has taken it
// over, and the draft is removed (the user's mail program keeps its own
// drafts and sent mail); one that reads {draft} gets it kept, since it may
// read it late. A compose that cannot be shown keeps the draft, for the user
// to find in Drafts.
#pragma once

#include <string>

#include "provider/base/StoreStatus.h"
#include "provider/compose/ComposeSetting.h"
#include "provider/compose/ComposeTemplate.h"
#include "provider/mime/ComposedMessage.h"
#include "provider/store/MessageStore.h"

namespace postern::provider {

// Set by a caller that must show a window whatever the profile says (the
// portal): the preset used by a profile without `compose`.
inline constexpr char kComposeDefaultVariable[] = "POSTERN_COMPOSE_DEFAULT";

// `compose`, or for a profile without one the preset that
// $POSTERN_COMPOSE_DEFAULT names (one that names no preset is said on
// standard error and passed over).
ComposeSetting ComposeForProfile(const ComposeSetting& compose);

// A setting made a command to run, with the words that name it in errors
// (none for a profile's own command, which its program names).
struct ResolvedCompose {
  ComposeTemplate command;
  std::string label;
};

// "auto" becomes the preset of the desktop's mail program, with the program
// its desktop file runs; xdg-email where no preset fits.
ResolvedCompose ResolveCompose(const ComposeSetting& compose);

// Saves the message in Drafts and, when `compose` is set, shows it there.
// `draftPath` is the draft's path while the draft stays, else empty. A
// draft that was saved stays saved when the form cannot be shown.
StoreStatus SaveDraft(const MessageStore& store, const ComposedMessage& message, const ComposeSetting& compose,
                      std::string& draftPath);

}  // namespace postern::provider
