// The JSON of the dialog helper protocol (DialogHelper.h runs the helper).
//
// Request, on the helper's standard input:
//   {"dialog": "address" | "resolve", "parent": <X11 window ID, 0: none>,
//    "caption": "...", "focus": <index of the well with the focus>,
//    "wells": [{"kind": "to" | "cc" | "bcc", "title": "To",
//               "recipients": [<recipient>...]}...],
//    "candidates": [<recipient>...]}
// A recipient is {"id": "<hex entry ID>", "name": "...", "address": "...",
// "type": "SMTP" | "EX" | "MAPIPDL", "list": <a group?>, "members": <a group's
// own members>}; "address" of an "EX" entry is its SMTP address, a group has
// none. In a "resolve" request each well recipient is a
// name to resolve instead: {"name": "...", "matches": ["<hex entry ID>"...]},
// the candidates it matched (none: it matched nothing).
//
// Answer, on standard output with exit status 0:
//   {"wells": [{"kind": "to", "recipients": [{"id": "<hex>"} |
//                                            {"address": "a@b", "name": "..."}...]}...]}
// For "address" the answer's wells (each of a kind the request has) replace
// the recipient list. For "resolve" they have the request's wells in its order
// with as many recipients each, recipient i choosing for name i.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "provider/contacts/ContactBook.h"

namespace postern::provider {

struct DialogRecipient {
  std::string id;  // hex; empty for an entry without one
  std::string name;
  std::string address;
  std::string addressType;
  bool isList = false;
  size_t members = 0;                               // a list's own members (nested lists count one)
  std::optional<std::vector<std::string>> matches;  // names to resolve only
};

struct DialogWell {
  std::string kind;  // "to", "cc", "bcc"
  std::string title;
  std::vector<DialogRecipient> recipients;
};

struct DialogRequest {
  std::string dialog;  // "address" or "resolve"
  uint64_t parent = 0;
  std::string caption;
  size_t focus = 0;
  std::vector<DialogWell> wells;
  std::vector<DialogRecipient> candidates;
};

struct AnsweredRecipient {
  std::string id;  // hex, or empty for a plain address
  std::string name;
  std::string address;
};

struct AnsweredWell {
  std::string kind;
  std::vector<AnsweredRecipient> recipients;
};

// The book's entry as a candidate (or a resolved recipient) of a request.
DialogRecipient RecipientOfEntry(const ContactBook& book, size_t index);
// Every entry mail can go to, in the order of the files.
std::vector<DialogRecipient> CandidatesOf(const ContactBook& book);
// The given entries as candidates, in file order, each once.
std::vector<DialogRecipient> CandidatesOf(const ContactBook& book, std::vector<size_t> entries);

nlohmann::json RequestJson(const DialogRequest& request);
// The answer's wells when it has the shape the request asks for; none, with
// the reason in `why`, otherwise. An "address" must be a mailbox; an "id" is
// hex text (whether it names an entry is the caller's to check).
std::optional<std::vector<AnsweredWell>> ReadDialogAnswer(const nlohmann::json& answer, const DialogRequest& request,
                                                          std::string& why);

// MAPI's recipient types as well kinds and back: MAPI_TO "to", MAPI_CC "cc",
// MAPI_BCC "bcc"; any other type is "to".
std::string WellKindOf(long recipientType);
long RecipientTypeOf(const std::string& kind);

}  // namespace postern::provider
