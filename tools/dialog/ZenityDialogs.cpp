#include "tools/dialog/ZenityDialogs.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace postern::dialog {
namespace {

using provider::AnsweredWell;
using provider::DialogRecipient;
using provider::DialogRequest;
using provider::DialogWell;

// Rows go to zenity on its standard input, one cell a line: a line break in a
// cell would shift every cell after it.
std::string Cell(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text + "\n";
}

// The title is the window's and, for a display without a window manager to
// draw titles, the first line of its text too.
// A checklist (the address book) has a first column of check boxes and one
// naming each row's well; the last column, hidden, is what zenity prints.
std::vector<std::string> ListWindow(const std::string& title, const std::string& text, uint64_t parent,
                                    bool checklist) {
  std::vector<std::string> argv = {
      "zenity",           "--list",
      "--title=" + title, "--text=<b>" + EscapeMarkup(title) + "</b>\n" + EscapeMarkup(text),
      "--width=640",      "--height=480"};
  if (parent != 0) argv.push_back("--attach=" + std::to_string(parent));
  if (checklist) {
    argv.insert(argv.end(), {"--checklist", "--column= ", "--column=Field"});
  }
  const std::string idColumn = std::to_string(checklist ? 5 : 3);
  argv.insert(argv.end(), {"--column=Name", "--column=Address", "--column=Entry", "--hide-column=" + idColumn,
                           "--print-column=" + idColumn, "--separator=\n"});
  return argv;
}

// Splits at line feeds and drops empty lines, so "a\n\nb\n" gives a and b. A last line without a
// line feed still counts: its end becomes the output's size, and the next start lies past it and
// ends the loop.
std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (end > start) lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A group has no address of its own: its row says that it is one, and how
// many it holds when the request says.
std::string AddressCell(const DialogRecipient& recipient) {
  if (!recipient.isList) return recipient.address;
  if (!recipient.members) return "group";
  const size_t count = *recipient.members;
  return "group of " + std::to_string(count) + (count == 1 ? " member" : " members");
}

// One row of a list window: the recipient's cells, then what zenity prints for it.
std::string RowCells(const DialogRecipient& recipient, const std::string& printed) {
  return Cell(recipient.name) + Cell(AddressCell(recipient)) + Cell(printed);
}

}  // namespace

// One pass over the input, so the ampersands it writes are not escaped again: "a<b&c" becomes
// "a&lt;b&amp;c". Bytes of multi-byte UTF-8 characters pass through unchanged.
std::string EscapeMarkup(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

DialogOutcome ShowDialog(const DialogRequest& request, ZenityRunner run, void* context,
                         std::vector<AnsweredWell>& answer) {
  const std::string caption = request.caption.empty() ? "Address Book" : request.caption;
  std::vector<AnsweredWell> wells;
  if (request.dialog == "address") {
    // One window for every well: each well's recipients checked first, then
    // every candidate not among them, each row naming its well, so that To,
    // Cc and Bcc are filled together. A row prints "<well>:<id>".
    std::string input;
    std::string fields;
    for (size_t index = 0; index < request.wells.size(); ++index) {
      const DialogWell& well = request.wells[index];
      const std::string title = well.title.empty() ? well.kind : well.title;
      fields += (fields.empty() ? "" : ", ") + title;
      std::set<std::string> checked;
      const std::string key = std::to_string(index) + ":";
      for (const DialogRecipient& recipient : well.recipients) {
        if (recipient.id.empty() || !checked.insert(recipient.id).second) continue;
        input += Cell("TRUE") + Cell(title) + RowCells(recipient, key + recipient.id);
      }
      for (const DialogRecipient& candidate : request.candidates) {
        if (candidate.id.empty() || checked.count(candidate.id) != 0) continue;
        input += Cell("FALSE") + Cell(title) + RowCells(candidate, key + candidate.id);
      }
    }
    std::optional<std::string> output =
        run({ListWindow(caption, "Choose the recipients (" + fields + "):", request.parent, true), input}, context);
    if (!output) return DialogOutcome::Cancelled;
    for (const DialogWell& well : request.wells) wells.push_back({well.kind, {}});
    for (const std::string& line : Lines(*output)) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const size_t index = std::strtoul(line.substr(0, colon).c_str(), nullptr, 10);
      if (index < wells.size()) wells[index].recipients.push_back({line.substr(colon + 1), {}, {}});
    }
  }
  // One window for each name to resolve, in the order of the wells.
  for (const DialogWell& well : request.wells) {
    if (request.dialog != "resolve") break;
    AnsweredWell chosen{well.kind, {}};
    for (const DialogRecipient& name : well.recipients) {
      const std::vector<std::string> noMatches;
      const std::vector<std::string>& matches = name.matches ? *name.matches : noMatches;
      std::string input;
      for (const DialogRecipient& candidate : request.candidates) {
        if (candidate.id.empty()) continue;
        if (!matches.empty() && std::find(matches.begin(), matches.end(), candidate.id) == matches.end()) continue;
        input += RowCells(candidate, candidate.id);
      }
      std::optional<std::string> output =
          run({ListWindow(caption + ": " + name.name,
                          "Choose the recipient for \u201c" + name.name + "\u201d:", request.parent, false),
               input},
              context);
      if (!output) return DialogOutcome::Cancelled;
      const std::vector<std::string> ids = Lines(*output);
      if (ids.empty()) return DialogOutcome::Cancelled;  // OK with nothing chosen chooses nobody
      chosen.recipients.push_back({ids.front(), {}, {}});
    }
    wells.push_back(std::move(chosen));
  }
  answer = std::move(wells);
  return DialogOutcome::Answered;
}

DialogOutcome ShowDialog(const nlohmann::json& request, ZenityRunner run, void* context, nlohmann::json& answer,
                         std::string& why) {
  const std::optional<DialogRequest> read = provider::ReadDialogRequest(request, why);
  if (!read) return DialogOutcome::BadRequest;
  std::vector<AnsweredWell> wells;
  const DialogOutcome outcome = ShowDialog(*read, run, context, wells);
  if (outcome == DialogOutcome::Answered) answer = provider::AnswerJson(wells);
  return outcome;
}

}  // namespace postern::dialog
