// What the mail handlers' tests share: scripted stores for the provider, and one
// handler call through a fresh binding, as one request of the broker makes it.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ipc/BrokerPolicyChecker.h"
#include "ipc/QueryString.h"
#include "mail/MapiObject.h"
#include "mail/RequestDispatch.h"
#include "tests/mail/TestProvider.h"

namespace postern::testing {

// Entry identifiers of the scripted store and its folders, as hex text.
inline constexpr char kStoreId[] = "53544f5245";
inline constexpr char kOtherStoreId[] = "4f54484552";
inline constexpr char kOutboxId[] = "4f5554424f58";
inline constexpr char kSentItemsId[] = "53454e54";

inline Json Value(const char* tag, const Json& value) { return {{"tag", tag}, {"value", value}}; }

// A stores-table row: PR_DEFAULT_STORE, PR_ENTRYID and further store properties.
inline Json StoreRow(bool isDefault, const char* entryId, const Json& more = Json::array()) {
  Json row = Json::array({Value("0x3400000B", isDefault), Value("0x0FFF0102", entryId)});
  for (const Json& value : more) row.push_back(value);
  return row;
}

// Another store first, then the default one with an outbox and a sent-items
// folder, and `more` of its properties.
inline Json DefaultStores(const Json& more = Json::array()) {
  Json properties = Json::array({Value("0x35E20102", kOutboxId), Value("0x35E40102", kSentItemsId)});
  for (const Json& value : more) properties.push_back(value);
  return Json::array({StoreRow(false, kOtherStoreId), StoreRow(true, kStoreId, properties)});
}

// An internet recipient of the scripted address book.
inline Json Person(const char* name, const char* email, const char* entryId) {
  return {{"values", Json::array({Value("0x3001001E", name), Value("0x3002001E", "SMTP"), Value("0x3003001E", email),
                                  Value("0x0FFF0102", entryId)})}};
}

// The default stores and an address book of Anna and Ben, with `more` keys.
inline Json MailScript(const Json& more = Json::object()) {
  Json script = {
      {"storesTable", DefaultStores()},
      {"addressBook", Json::array({Person("Anna", "anna@example.org", "a1"), Person("Ben", "ben@example.org", "b1")})}};
  for (const auto& [key, value] : more.items()) script[key] = value;
  return script;
}

inline QueryParams Params(std::initializer_list<std::pair<std::string, std::string>> entries) {
  QueryParams params;
  for (const auto& [key, value] : entries) params[CEncodedString(key.c_str())] = CEncodedString(value.c_str());
  return params;
}

// The calls a handler made: those between the logon and the binding's Logoff
// (or, without a session, MAPIUninitialize),
// without allocation and Release noise.
inline std::vector<std::string> HandlerCalls(const TestProvider& provider) {
  std::vector<std::string> calls;
  bool inside = false;
  for (const std::string& call : provider.callSequence()) {
    if (call == "IMAPISession::Logoff" || call == "MAPIUninitialize") break;
    if (inside) calls.push_back(call);
    if (call == "MAPILogonEx") inside = true;
  }
  return calls;
}

struct HandlerOutcome {
  QueryParams output;
  HRESULT status = 0;

  // The output's value of `key` as UTF-8, or "<absent>".
  std::string value(const char* key) const {
    auto found = output.find(CEncodedString(key));
    return found == output.end() ? "<absent>" : std::string(CEncodedString::utf8Copy(found->second).asUtf8());
  }
};

// Loads MAPI, opens the request, runs the handler routed for `name` and unloads,
// as the request handling of the broker does.
inline HandlerOutcome HandleRequest(const char* name, const QueryParams& request,
                                    BrokerPolicyChecker* checker = nullptr) {
  HandlerOutcome outcome;
  CMapiObject binding;
  binding.load(checker);
  CMapiRequestContext context = binding.openRequest(request);
  if (context.status >= 0) dispatchRequest(context, CEncodedString(name), outcome.output);
  outcome.status = context.status;
  binding.unload();
  return outcome;
}

}  // namespace postern::testing
