#include "tools/dialog/ZenityDialogs.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace postern::dialog {
namespace {

using Json = nlohmann::json;

struct Row {
  std::string id;
  std::string name;
  std::string address;  // for a group, what it is
};

std::string Field(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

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
std::string AddressCell(const Json& item) {
  auto list = item.find("list");
  if (list == item.end() || !list->is_boolean() || !list->get<bool>()) return Field(item, "address");
  auto members = item.find("members");
  if (members == item.end() || !members->is_number_integer() || members->get<int64_t>() < 0) return "group";
  const int64_t count = members->get<int64_t>();
  return "group of " + std::to_string(count) + (count == 1 ? " member" : " members");
}

bool ReadRows(const Json& list, std::vector<Row>& rows) {
  if (!list.is_array()) return false;
  for (const Json& item : list) {
    if (!item.is_object()) return false;
    rows.push_back({Field(item, "id"), Field(item, "name"), AddressCell(item)});
  }
  return true;
}

}  // namespace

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

DialogOutcome ShowDialog(const Json& request, ZenityRunner run, void* context, Json& answer, std::string& why) {
  if (!request.is_object() || !request.contains("wells") || !request["wells"].is_array()) {
    why = "a request without \"wells\"";
    return DialogOutcome::BadRequest;
  }
  std::vector<Row> candidates;
  if (!ReadRows(request.value("candidates", Json::array()), candidates)) {
    why = "\"candidates\" that are not a list of recipients";
    return DialogOutcome::BadRequest;
  }
  const std::string dialog = Field(request, "dialog");
  const std::string caption = Field(request, "caption").empty() ? "Address Book" : Field(request, "caption");
  const Json parentValue = request.value("parent", Json(0));
  const uint64_t parent =
      parentValue.is_number_integer() && parentValue.get<int64_t>() > 0 ? parentValue.get<uint64_t>() : 0;
  if (dialog != "address" && dialog != "resolve") {
    why = "a dialog of another name: " + dialog;
    return DialogOutcome::BadRequest;
  }

  for (const Json& well : request["wells"]) {
    if (!well.is_object() || !well.contains("recipients") || !well["recipients"].is_array()) {
      why = "a well without \"recipients\"";
      return DialogOutcome::BadRequest;
    }
  }
  Json wells = Json::array();
  if (dialog == "address") {
    // One window for every well: each well's recipients checked first, then
    // every candidate not among them, each row naming its well, so that To,
    // Cc and Bcc are filled together. A row prints "<well>:<id>".
    std::string input;
    std::string fields;
    const Json& requested = request["wells"];
    for (size_t index = 0; index < requested.size(); ++index) {
      const Json& well = requested[index];
      const std::string title = Field(well, "title").empty() ? Field(well, "kind") : Field(well, "title");
      fields += (fields.empty() ? "" : ", ") + title;
      std::vector<Row> current;
      if (!ReadRows(well["recipients"], current)) {
        why = "recipients that are not objects";
        return DialogOutcome::BadRequest;
      }
      std::set<std::string> checked;
      const std::string key = std::to_string(index) + ":";
      for (const Row& row : current) {
        if (row.id.empty() || !checked.insert(row.id).second) continue;
        input += Cell("TRUE") + Cell(title) + Cell(row.name) + Cell(row.address) + Cell(key + row.id);
      }
      for (const Row& row : candidates) {
        if (row.id.empty() || checked.count(row.id) != 0) continue;
        input += Cell("FALSE") + Cell(title) + Cell(row.name) + Cell(row.address) + Cell(key + row.id);
      }
    }
    std::optional<std::string> output =
        run({ListWindow(caption, "Choose the recipients (" + fields + "):", parent, true), input}, context);
    if (!output) return DialogOutcome::Cancelled;
    std::vector<Json> chosen(requested.size(), Json::array());
    for (const std::string& line : Lines(*output)) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const size_t index = std::strtoul(line.substr(0, colon).c_str(), nullptr, 10);
      if (index < chosen.size()) chosen[index].push_back({{"id", line.substr(colon + 1)}});
    }
    for (size_t index = 0; index < requested.size(); ++index) {
      wells.push_back({{"kind", Field(requested[index], "kind")}, {"recipients", chosen[index]}});
    }
  }
  // One window for each name to resolve, in the order of the wells.
  for (const Json& well : request["wells"]) {
    if (dialog != "resolve") break;
    Json chosen = Json::array();
    for (const Json& name : well["recipients"]) {
      if (!name.is_object()) {
        why = "a name to resolve that is not an object";
        return DialogOutcome::BadRequest;
      }
      std::set<std::string> matches;
      for (const Json& match : name.value("matches", Json::array())) {
        if (match.is_string()) matches.insert(match.get<std::string>());
      }
      std::string input;
      for (const Row& row : candidates) {
        if (row.id.empty() || (!matches.empty() && matches.count(row.id) == 0)) continue;
        input += Cell(row.name) + Cell(row.address) + Cell(row.id);
      }
      const std::string typed = Field(name, "name");
      std::optional<std::string> output =
          run({ListWindow(caption + ": " + typed, "Choose the recipient for \u201c" + typed + "\u201d:", parent, false),
               input},
              context);
      if (!output) return DialogOutcome::Cancelled;
      const std::vector<std::string> ids = Lines(*output);
      if (ids.empty()) return DialogOutcome::Cancelled;  // OK with nothing chosen chooses nobody
      chosen.push_back({{"id", ids.front()}});
    }
    wells.push_back({{"kind", Field(well, "kind")}, {"recipients", chosen}});
  }
  answer = {{"wells", wells}};
  return DialogOutcome::Answered;
}

}  // namespace postern::dialog
