// The dialog helper protocol's messages, both ways: the request the provider
// writes and the helper reads, and the answer the helper writes and the
// provider reads (DialogHelper.h runs the helper). Each side reads what the
// other wrote as untrusted input.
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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace postern::provider {

struct DialogRecipient {
  std::string id;  // hex; empty for an entry without one
  std::string name;
  std::string address;
  std::string addressType;
  bool isList = false;
  // A list's own members (nested lists count one); none when the request did
  // not say, which the provider writes as 0.
  std::optional<size_t> members;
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

nlohmann::json RequestJson(const DialogRequest& request);
// The request as the helper takes it: none, with the reason in `why`, when it
// has no "wells" list, names a dialog other than "address" and "resolve", or
// has a well, recipient, candidate or name that is not an object, or
// "matches" that are not a list. A field of another type than its own reads
// as absent; the names to resolve are the wells' recipients of a "resolve"
// request, each with its matches (empty when none).
std::optional<DialogRequest> ReadDialogRequest(const nlohmann::json& request, std::string& why);

// A recipient with an id is answered by its id alone.
nlohmann::json AnswerJson(const std::vector<AnsweredWell>& wells);
// The answer's wells when it has the shape the request asks for; none, with
// the reason in `why`, otherwise. An "address" must be a mailbox; an "id" is
// hex text (whether it names an entry is the caller's to check).
std::optional<std::vector<AnsweredWell>> ReadDialogAnswer(const nlohmann::json& answer, const DialogRequest& request,
                                                          std::string& why);

}  // namespace postern::provider
