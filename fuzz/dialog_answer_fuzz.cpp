// Any bytes as the dialog helper's answer, to an "address" and to a "resolve"
// request: what the reader accepts has the request's shape (its kinds; for
// "resolve" its wells in order, one choice per name), each recipient either a
// hex identifier or a mailbox that reads back as itself, and no name or
// address with a control character that could start another header line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "provider/contacts/DialogProtocol.h"
#include "provider/contacts/EntryIdentifier.h"
#include "provider/mime/Mailbox.h"

namespace {

using namespace postern::provider;

void check(bool condition) {
  if (!condition) std::abort();
}

DialogRequest AddressRequest() {
  DialogRequest request;
  request.dialog = "address";
  request.wells = {{"to", "To", {}}, {"cc", "Cc", {}}};
  return request;
}

DialogRequest ResolveRequest() {
  DialogRequest request;
  request.dialog = "resolve";
  DialogRecipient name;
  name.name = "ann";
  name.matches = std::vector<std::string>{};
  request.wells = {{"to", "To", {name, name}}, {"bcc", "Bcc", {name}}};
  return request;
}

bool HasControl(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

void CheckAnswer(const nlohmann::json& answer, const DialogRequest& request) {
  std::string why;
  const auto wells = ReadDialogAnswer(answer, request, why);
  if (!wells) {
    check(!why.empty());
    return;
  }
  if (request.dialog == "resolve") check(wells->size() == request.wells.size());
  for (size_t w = 0; w < wells->size(); ++w) {
    const AnsweredWell& well = (*wells)[w];
    bool known = false;
    for (const DialogWell& asked : request.wells) known = known || asked.kind == well.kind;
    check(known);
    if (request.dialog == "resolve") {
      check(well.kind == request.wells[w].kind && well.recipients.size() == request.wells[w].recipients.size());
    }
    for (const AnsweredRecipient& recipient : well.recipients) {
      if (!recipient.id.empty()) {
        const auto bytes = FromHexText(recipient.id);
        check(bytes && HexText(*bytes) == recipient.id);
        continue;
      }
      check(!HasControl(recipient.name) && !HasControl(recipient.address));
      const auto again = ParseMailbox(recipient.address);
      check(again && *again == recipient.address);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const nlohmann::json answer = nlohmann::json::parse(data, data + size, nullptr, false);
  if (answer.is_discarded()) return 0;
  CheckAnswer(answer, AddressRequest());
  CheckAnswer(answer, ResolveRequest());
  return 0;
}
