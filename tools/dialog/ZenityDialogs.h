// postern-dialog's dialogs, shown with zenity: the request of the dialog helper
// protocol (provider/contacts/DialogProtocol.h) in, the answer out.
//   "address": one checklist window for all wells, a row per well and
//              candidate, each well's recipients checked and first; the
//              checked rows are the wells' answers.
//   "resolve": one list window per name, offering its matches (all candidates
//              when it matched none); the selected entry is its choice.
// Windows are titled with the request's caption and made transient for its
// "parent" window. Any window cancelled cancels the whole dialog.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "provider/contacts/DialogProtocol.h"

namespace postern::dialog {

// How one zenity window is run: its argv and standard input, answering its
// standard output, or none when it was cancelled or failed. Tests put their
// own in place of zenity.
struct ZenityWindow {
  std::vector<std::string> argv;
  std::string input;
};
using ZenityRunner = std::optional<std::string> (*)(const ZenityWindow& window, void* context);

enum class DialogOutcome { Answered, Cancelled, BadRequest };

// Shows `request`; on Answered, `answer` holds the chosen wells.
DialogOutcome ShowDialog(const provider::DialogRequest& request, ZenityRunner run, void* context,
                         std::vector<provider::AnsweredWell>& answer);
// The same for the request as it comes, read with ReadDialogRequest (BadRequest,
// `why` saying what is wrong, when it does not read), the answer as its JSON.
DialogOutcome ShowDialog(const nlohmann::json& request, ZenityRunner run, void* context, nlohmann::json& answer,
                         std::string& why);

// `text` with Pango's markup characters escaped, as zenity's --text reads markup.
std::string EscapeMarkup(const std::string& text);

}  // namespace postern::dialog
