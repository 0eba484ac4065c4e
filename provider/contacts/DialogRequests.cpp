#include "provider/contacts/DialogRequests.h"

#include <algorithm>

#include "provider/base/Utf8Text.h"
#include "provider/contacts/EntryIdentifier.h"
#include "provider/mime/Mailbox.h"

namespace postern::provider {
namespace {

using Json = nlohmann::json;

Json RecipientJson(const DialogRecipient& recipient) {
  if (recipient.matches) return Json{{"name", recipient.name}, {"matches", *recipient.matches}};
  Json json = {{"name", recipient.name},
               {"address", recipient.address},
               {"type", recipient.addressType},
               {"list", recipient.isList}};
  if (recipient.isList) json["members"] = recipient.members;
  if (!recipient.id.empty()) json["id"] = recipient.id;
  return json;
}

std::optional<AnsweredRecipient> ReadRecipient(const Json& json, std::string& why) {
  if (!json.is_object()) {
    why = "a recipient that is not an object";
    return std::nullopt;
  }
  AnsweredRecipient recipient;
  const auto text = [&](const char* key, std::string& out) {
    auto found = json.find(key);
    if (found == json.end()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
  };
  if (!text("id", recipient.id) || !text("name", recipient.name) || !text("address", recipient.address)) {
    why = "a recipient whose id, name or address is not text";
    return std::nullopt;
  }
  if (!recipient.id.empty()) {
    std::optional<std::vector<uint8_t>> bytes = FromHexText(recipient.id);
    if (!bytes) {
      why = "an id that is not hexadecimal: " + recipient.id;
      return std::nullopt;
    }
    recipient.id = HexText(*bytes);  // as the request wrote it, whatever the case of its digits
    return recipient;
  }
  std::string name;
  std::optional<std::string> address = ParseMailbox(recipient.address, &name);
  if (!address) {
    why = "a recipient with neither an id nor a mail address";
    return std::nullopt;
  }
  recipient.address = *address;
  recipient.name = WithoutControls(recipient.name);
  if (recipient.name.empty()) recipient.name = name.empty() ? *address : name;
  return recipient;
}

}  // namespace

std::string WellKindOf(long recipientType) { return recipientType == 2 ? "cc" : recipientType == 3 ? "bcc" : "to"; }

long RecipientTypeOf(const std::string& kind) { return kind == "cc" ? 2 : kind == "bcc" ? 3 : 1; }

DialogRecipient RecipientOfEntry(const ContactBook& book, size_t index) {
  const ContactEntry& entry = book.entries().at(index);
  DialogRecipient recipient;
  recipient.id = HexText(book.entryIdOf(index));
  recipient.name = entry.name;
  recipient.address = entry.address;
  recipient.isList = entry.kind == EntryKind::Group;
  recipient.members = entry.members.size();
  recipient.addressType = recipient.isList ? "MAPIPDL" : entry.isExchange() ? "EX" : "SMTP";
  return recipient;
}

std::vector<DialogRecipient> CandidatesOf(const ContactBook& book) {
  std::vector<DialogRecipient> candidates;
  for (size_t i = 0; i < book.entries().size(); ++i) {
    if (book.entries()[i].isAddressable()) candidates.push_back(RecipientOfEntry(book, i));
  }
  return candidates;
}

std::vector<DialogRecipient> CandidatesOf(const ContactBook& book, std::vector<size_t> entries) {
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  std::vector<DialogRecipient> candidates;
  for (size_t index : entries) candidates.push_back(RecipientOfEntry(book, index));
  return candidates;
}

Json RequestJson(const DialogRequest& request) {
  Json wells = Json::array();
  for (const DialogWell& well : request.wells) {
    Json recipients = Json::array();
    for (const DialogRecipient& recipient : well.recipients) recipients.push_back(RecipientJson(recipient));
    wells.push_back({{"kind", well.kind}, {"title", well.title}, {"recipients", recipients}});
  }
  Json candidates = Json::array();
  for (const DialogRecipient& candidate : request.candidates) candidates.push_back(RecipientJson(candidate));
  return {{"dialog", request.dialog}, {"parent", request.parent}, {"caption", request.caption},
          {"focus", request.focus},   {"wells", wells},           {"candidates", candidates}};
}

std::optional<std::vector<AnsweredWell>> ReadDialogAnswer(const Json& answer, const DialogRequest& request,
                                                          std::string& why) {
  if (!answer.is_object() || !answer.contains("wells") || !answer["wells"].is_array()) {
    why = "no \"wells\" list";
    return std::nullopt;
  }
  const Json& wells = answer["wells"];
  const bool resolving = request.dialog == "resolve";
  if (resolving && wells.size() != request.wells.size()) {
    why = "not one well for each of the request's";
    return std::nullopt;
  }
  std::vector<AnsweredWell> read;
  for (size_t w = 0; w < wells.size(); ++w) {
    const Json& well = wells[w];
    if (!well.is_object() || !well.contains("recipients") || !well["recipients"].is_array()) {
      why = "a well without a \"recipients\" list";
      return std::nullopt;
    }
    AnsweredWell answered;
    if (resolving) {
      answered.kind = request.wells[w].kind;
      if (well["recipients"].size() != request.wells[w].recipients.size()) {
        why = "not one choice for each name of well " + std::to_string(w);
        return std::nullopt;
      }
    } else {
      auto kind = well.find("kind");
      const bool known = kind != well.end() && kind->is_string() &&
                         std::any_of(request.wells.begin(), request.wells.end(),
                                     [&](const DialogWell& asked) { return asked.kind == kind->get<std::string>(); });
      if (!known) {
        why = "a well of a kind the request does not have";
        return std::nullopt;
      }
      answered.kind = kind->get<std::string>();
    }
    for (const Json& recipient : well["recipients"]) {
      std::optional<AnsweredRecipient> one = ReadRecipient(recipient, why);
      if (!one) return std::nullopt;
      answered.recipients.push_back(std::move(*one));
    }
    read.push_back(std::move(answered));
  }
  return read;
}

}  // namespace postern::provider
