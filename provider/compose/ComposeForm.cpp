/*
 * Saves a message as a draft and hands it to a mail program. SaveDraft stores the draft and
 * settles which setting applies; shown() then resolves that setting to a command, refuses what the
 * command cannot carry, collects the values for its placeholders, writes the files it asks for
 * into a compose folder and starts it. draftPath runs through all of this: it goes in as the
 * stored draft's path and is emptied when the draft is removed.
 */
#include "provider/compose/ComposeForm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "provider/base/StatusFile.h"
#include "provider/compose/ComposeCommand.h"
#include "provider/compose/ComposeFolder.h"
#include "provider/compose/ComposePresets.h"
#include "provider/compose/DefaultMailProgram.h"

namespace postern::provider {
namespace {

ResolvedCompose fromPreset(const ComposePreset& preset, const std::string& label) { return {preset.command, label}; }

ResolvedCompose resolveAuto() {
  const std::optional<MailProgram> program = DefaultMailProgram();
  // kFallbackPreset has to stay a name that FindComposePreset knows, as the result is used without
  // a null test.
  const ComposePreset& fallback = *FindComposePreset(kFallbackPreset);
  if (!program) return fromPreset(fallback, "xdg-email (the desktop has no mail program for mailto:)");
  const ComposePreset* preset = PresetForProgram(program->executable);
  if (preset == nullptr) {
    return fromPreset(fallback, "xdg-email (no preset fits the desktop's mail program " + program->desktopId + ")");
  }
  ResolvedCompose resolved = fromPreset(*preset, "the desktop's mail program " + program->desktopId);
  // The program the preset names gives way to the executable found for the desktop.
  // programArgument is an index into the arguments of the command's first part, so a preset must
  // keep its program there.
  resolved.command.front().arguments[preset->programArgument] = program->executable;
  return resolved;
}

// CRLF line ends as the Linux programs expect them (LF), as in the draft.
std::string withLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped: "a\r\nb" becomes "a\nb", while a CR on its own
    // stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Leaves bodyFile and attachments unset, since those paths exist only once addFiles has written
// the files. A recipient that is neither To nor Cc goes to the bcc list.
ComposeValues valuesOf(const ComposedMessage& message, const std::string& draftPath) {
  ComposeValues values;
  values.draft = draftPath;
  for (const Recipient& recipient : message.recipients) {
    auto& list = recipient.kind == RecipientKind::To   ? values.to
                 : recipient.kind == RecipientKind::Cc ? values.cc
                                                       : values.bcc;
    list.push_back(recipient.address);
  }
  values.subject = message.subject;
  values.body = withLf(message.body);
  return values;
}

// Whether the command has a placeholder that needs the attachments as files; without one, copying
// them would be wasted work.
bool handsFilesOver(const ComposeTemplate& command) {
  for (const char* placeholder : {"{attachment}", "{attachments_uri}", "{mailto_attach}"}) {
    if (UsesPlaceholder(command, placeholder)) return true;
  }
  return false;
}

// Fills in the values that are files of the compose folder.
StoreStatus addFiles(const ComposedMessage& message, const ComposeTemplate& command, ComposeFolder& folder,
                     ComposeValues& values) {
  const bool body = UsesPlaceholder(command, "{body_file}");
  const bool attachments = handsFilesOver(command) && !message.attachments.empty();
  // A command that needs no files gets no folder at all, and a later folder.remove() then has
  // nothing to do.
  if (!body && !attachments) return StoreStatus::Success();
  StoreStatus made = folder.make();
  if (!made.ok()) return made;
  if (body) {
    // The body goes in first and so gets the plain name; an attachment called "body.txt" becomes
    // "body (2).txt".
    StoreStatus written = folder.addBody(values.body, values.bodyFile);
    if (!written.ok()) return written;
  }
  if (!attachments) return StoreStatus::Success();
  for (const Attachment& attachment : message.attachments) {
    std::string path;
    StoreStatus copied = folder.add(attachment, path);
    if (!copied.ok()) return copied;
    values.attachments.push_back(std::move(path));
  }
  return StoreStatus::Success();
}

StoreStatus shown(const MessageStore& store, const ComposedMessage& message, const ComposeSetting& compose,
                  std::string& draftPath) {
  const ResolvedCompose resolved = ResolveCompose(compose);
  // Tested before any file is written or program started, so that the user is not shown a form
  // that silently lacks the attachments.
  if (!message.attachments.empty() && !TakesAttachments(resolved.command)) {
    const std::string named =
        resolved.label.empty() ? "the compose command \"" + compose.command[0] + "\"" : resolved.label;
    return StoreStatus::Failure(
        ENOTSUP, named + " cannot take attachments, and the mail has " + std::to_string(message.attachments.size()));
  }
  ComposeValues values = valuesOf(message, draftPath);
  // Done only for a setting that carries its own command. A subject such as "-v", passed as an
  // argument by itself, would be read by the program as an option.
  if (!compose.command.empty()) {
    const std::string optionLike = OptionLikePlaceholder(resolved.command, values);
    if (!optionLike.empty()) {
      return StoreStatus::Failure(EINVAL, "the compose command's argument " + optionLike +
                                              " would begin with '-', an option of \"" + compose.command[0] +
                                              "\": glue it to its option (--name=" + optionLike +
                                              ") or put \"--\" before it");
    }
  }
  ComposeFolder folder;
  StoreStatus status = addFiles(message, resolved.command, folder, values);
  // The command is expanded only after addFiles, which fills in the paths that its placeholders
  // stand for.
  if (status.ok()) status = StartCompose(ExpandCompose(resolved.command, values));
  if (!status.ok()) {
    // No program is going to read the files now, so the folder goes, even one that was only partly
    // filled.
    folder.remove();
    if (resolved.label.empty()) return status;
    return StoreStatus::Failure(status.error, resolved.label + ": " + status.message);
  }
  if (!UsesPlaceholder(resolved.command, "{draft}")) {
    store.remove(draftPath);
    // The empty path tells the caller that there is no draft left to point to.
    draftPath.clear();
  }
  return StoreStatus::Success();
}

}  // namespace

// The profile's own setting wins over the variable. When the variable is unset, empty or names no
// preset, the empty setting comes back, and SaveDraft then shows no form.
ComposeSetting ComposeForProfile(const ComposeSetting& compose) {
  if (!compose.empty()) return compose;
  const char* preset = std::getenv(kComposeDefaultVariable);
  if (preset == nullptr || preset[0] == '\0') return compose;
  if (preset != kAutoPreset && FindComposePreset(preset) == nullptr) {
    std::fprintf(stderr, "mapi32: %s names no compose preset (%s), and is passed over\n", kComposeDefaultVariable,
                 ComposePresetNames().c_str());
    return compose;
  }
  return {preset, {}};
}

// A setting whose preset name is not found falls through to its own command. The empty label it
// gets there makes shown() name the program in errors instead.
ResolvedCompose ResolveCompose(const ComposeSetting& compose) {
  if (compose.preset == kAutoPreset) return resolveAuto();
  if (const ComposePreset* preset = FindComposePreset(compose.preset)) {
    return fromPreset(*preset, "the compose preset \"" + preset->name + "\"");
  }
  return {CommandTemplate(compose.command), {}};
}

StoreStatus SaveDraft(const MessageStore& store, const ComposedMessage& message, const ComposeSetting& compose,
                      std::string& draftPath) {
  // The draft is stored before anything is shown, so the mail is already on disk if a later step
  // fails.
  StoreStatus status = store.deliver(StoreFolder::Drafts, message, kFlagDraft, draftPath);
  const ComposeSetting used = ComposeForProfile(compose);
  if (!status.ok()) return status;
  if (used.empty()) {
    // Success for the broker; the person who asked to see a form learns where it went.
    AppendStatusLine("draft", 0, draftPath);
    return status;
  }
  // shown() empties draftPath only on its way to success, so after a failure the path is still
  // there for the message below.
  status = shown(store, message, used, draftPath);
  if (!status.ok()) status.message += "; the draft stays in Drafts: " + draftPath;
  return status;
}

}  // namespace postern::provider
