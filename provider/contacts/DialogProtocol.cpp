/*
 * Converts the dialog's request and answer between structs and JSON, with one writer and one
 * reader for each direction. The writers take the structs as they are, while the readers check
 * each container before looking inside it and give up at the first part of the wrong shape, with a
 * reason in `why`. An answer can be read only beside the request it belongs to, because that
 * request decides which wells, and in a "resolve" dialog how many recipients, are acceptable.
 */
#include "provider/contacts/DialogProtocol.h"

#include <algorithm>

#include "provider/base/Utf8Text.h"
#include "provider/contacts/EntryIdentifier.h"
#include "provider/mime/Mailbox.h"

namespace postern::provider {
namespace {

using Json = nlohmann::json;

Json RecipientJson(const DialogRecipient& recipient) {
  // Whether `matches` is set, not whether it holds anything, marks a name to resolve. A name that
  // matched nothing is therefore still written in this form, with an empty list.
  if (recipient.matches) return Json{{"name", recipient.name}, {"matches", *recipient.matches}};
  Json json = {{"name", recipient.name},
               {"address", recipient.address},
               {"type", recipient.addressType},
               {"list", recipient.isList}};
  // A list whose count is not known (one of the caller's, by type alone) has
  // none, so that the helper does not show it as empty.
  if (recipient.isList && recipient.members) json["members"] = *recipient.members;
  if (!recipient.id.empty()) json["id"] = recipient.id;
  return json;
}

// The text of `key`; empty when it is absent or not text.
std::string Text(const Json& object, const char* key) {
  // `find` on a JSON value that is not an object gives `end`, so this never throws for a wrong
  // type.
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A recipient of a request, which the caller found to be an object.
DialogRecipient ReadRequestRecipient(const Json& json) {
  DialogRecipient recipient;
  recipient.id = Text(json, "id");
  recipient.name = Text(json, "name");
  recipient.address = Text(json, "address");
  recipient.addressType = Text(json, "type");
  auto list = json.find("list");
  recipient.isList = list != json.end() && list->is_boolean() && list->get<bool>();
  auto members = json.find("members");
  // The sign is tested on the signed value before the unsigned read: -1 read straight into a
  // size_t would become a huge count. A count is taken only for a list, and otherwise stays unset.
  if (recipient.isList && members != json.end() && members->is_number_integer() && members->get<int64_t>() >= 0) {
    recipient.members = members->get<size_t>();
  }
  return recipient;
}

// A name to resolve, which the caller found to be an object.
std::optional<DialogRecipient> ReadName(const Json& json, std::string& why) {
  DialogRecipient name;
  name.name = Text(json, "name");
  // Set even when the request has no "matches", so that the result still counts as a name to
  // resolve, one with no candidates.
  name.matches.emplace();
  auto matches = json.find("matches");
  if (matches == json.end()) return name;
  if (!matches->is_array()) {
    why = "a name whose \"matches\" are not a list";
    return std::nullopt;
  }
  for (const Json& match : *matches) {
    // Items that are not text are dropped without failing the name: ["0A", 5] leaves one match.
    if (match.is_string()) name.matches->push_back(match.get<std::string>());
  }
  return name;
}

// Stricter than the request's readers, where a field of the wrong type reads as empty: here it
// rejects the recipient. A recipient comes out either with an id in its normal spelling or with a
// parsed address and a name that is not empty.
std::optional<AnsweredRecipient> ReadAnsweredRecipient(const Json& json, std::string& why) {
  if (!json.is_object()) {
    why = "a recipient that is not an object";
    return std::nullopt;
  }
  AnsweredRecipient recipient;
  // True when the field is absent, leaving `out` empty, or when it is text; false only for a value
  // of another type.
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
  // An id takes precedence: the address is then neither parsed nor required, and the name stays as
  // it was sent.
  if (!recipient.id.empty()) {
    std::optional<std::vector<uint8_t>> bytes = FromHexText(recipient.id);
    if (!bytes) {
      why = "an id that is not hexadecimal: " + recipient.id;
      return std::nullopt;
    }
    recipient.id = HexText(*bytes);  // as the request wrote it, whatever the case of its digits
    return recipient;
  }
  // Without an id the address is required; an absent one arrives here as empty text.
  std::string name;
  std::optional<std::string> address = ParseMailbox(recipient.address, &name);
  if (!address) {
    why = "a recipient with neither an id nor a mail address";
    return std::nullopt;
  }
  recipient.address = *address;
  recipient.name = WithoutControls(recipient.name);
  // The name falls back in order: the one sent, then the one ParseMailbox found beside the
  // address, then the address itself. The test follows WithoutControls, so a name which that
  // leaves empty falls back too.
  if (recipient.name.empty()) recipient.name = name.empty() ? *address : name;
  return recipient;
}

}  // namespace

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

std::optional<DialogRequest> ReadDialogRequest(const Json& json, std::string& why) {
  // The order matters: `contains` must pass before the subscript, because on a const JSON object
  // the subscript requires the key to exist.
  if (!json.is_object() || !json.contains("wells") || !json["wells"].is_array()) {
    why = "a request without \"wells\"";
    return std::nullopt;
  }
  DialogRequest request;
  // Absent candidates read as an empty list, while a value of another type is rejected below.
  // `value` throws on anything but an object, which the check above has ruled out.
  const Json candidates = json.value("candidates", Json::array());
  const auto notObject = [](const Json& item) { return !item.is_object(); };
  if (!candidates.is_array() || std::any_of(candidates.begin(), candidates.end(), notObject)) {
    why = "\"candidates\" that are not a list of recipients";
    return std::nullopt;
  }
  for (const Json& candidate : candidates) request.candidates.push_back(ReadRequestRecipient(candidate));
  request.dialog = Text(json, "dialog");
  if (request.dialog != "address" && request.dialog != "resolve") {
    why = "a dialog of another name: " + request.dialog;
    return std::nullopt;
  }
  request.caption = Text(json, "caption");
  auto parent = json.find("parent");
  // Zero, negative and non-integer values leave the default 0, which stands for no parent window.
  if (parent != json.end() && parent->is_number_integer() && parent->get<int64_t>() > 0) {
    request.parent = parent->get<uint64_t>();
  }
  auto focus = json.find("focus");
  if (focus != json.end() && focus->is_number_integer() && focus->get<int64_t>() > 0) {
    request.focus = focus->get<size_t>();
  }
  // The dialog's name decides how every well recipient is read, so it has to be known before this
  // loop.
  const bool resolving = request.dialog == "resolve";
  for (const Json& well : json["wells"]) {
    if (!well.is_object() || !well.contains("recipients") || !well["recipients"].is_array()) {
      why = "a well without \"recipients\"";
      return std::nullopt;
    }
    DialogWell read{Text(well, "kind"), Text(well, "title"), {}};
    for (const Json& recipient : well["recipients"]) {
      if (!recipient.is_object()) {
        why = resolving ? "a name to resolve that is not an object" : "recipients that are not objects";
        return std::nullopt;
      }
      if (!resolving) {
        read.recipients.push_back(ReadRequestRecipient(recipient));
        continue;
      }
      // ReadName fills `why` itself when it fails.
      std::optional<DialogRecipient> name = ReadName(recipient, why);
      if (!name) return std::nullopt;
      read.recipients.push_back(std::move(*name));
    }
    request.wells.push_back(std::move(read));
  }
  return request;
}

Json AnswerJson(const std::vector<AnsweredWell>& wells) {
  Json written = Json::array();
  for (const AnsweredWell& well : wells) {
    Json recipients = Json::array();
    for (const AnsweredRecipient& recipient : well.recipients) {
      // The choice mirrors ReadAnsweredRecipient, which looks at the address only when the id is
      // empty.
      if (!recipient.id.empty()) {
        recipients.push_back({{"id", recipient.id}});
      } else {
        recipients.push_back({{"address", recipient.address}, {"name", recipient.name}});
      }
    }
    written.push_back({{"kind", well.kind}, {"recipients", recipients}});
  }
  return {{"wells", written}};
}

// One bad well or recipient rejects the whole answer, so a caller never gets part of a choice. An
// "address" answer may have fewer wells than the request, even none: that gives an empty vector,
// which is distinct from the none of a failure.
std::optional<std::vector<AnsweredWell>> ReadDialogAnswer(const Json& answer, const DialogRequest& request,
                                                          std::string& why) {
  if (!answer.is_object() || !answer.contains("wells") || !answer["wells"].is_array()) {
    why = "no \"wells\" list";
    return std::nullopt;
  }
  const Json& wells = answer["wells"];
  const bool resolving = request.dialog == "resolve";
  // Resolved names are paired with their choices by position alone, so the counts must agree. This
  // check also keeps the index `w` within the request's wells in the loop below.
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
      // The kind comes from the request's well at the same position; whatever kind the answer
      // states is ignored.
      answered.kind = request.wells[w].kind;
      // A well that asked for three names needs exactly three recipients, as a missing one would
      // shift the later choices onto the wrong names.
      if (well["recipients"].size() != request.wells[w].recipients.size()) {
        why = "not one choice for each name of well " + std::to_string(w);
        return std::nullopt;
      }
    } else {
      auto kind = well.find("kind");
      // The `&&` chain makes sure the kind is present and is text before it is read as a string.
      // For a request with "to" and "cc" wells, an answer with a "bcc" well is refused.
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
      std::optional<AnsweredRecipient> one = ReadAnsweredRecipient(recipient, why);
      if (!one) return std::nullopt;
      answered.recipients.push_back(std::move(*one));
    }
    read.push_back(std::move(answered));
  }
  return read;
}

}  // namespace postern::provider
