// Any bytes as a request to the dialog helper: what the reader accepts names
// one of the two dialogs, has names to resolve exactly in a "resolve" request,
// and reads back as itself once written, so that the helper shows what the
// provider asked for.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "provider/contacts/DialogProtocol.h"

namespace {

using namespace postern::provider;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const nlohmann::json json = nlohmann::json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  std::string why;
  const std::optional<DialogRequest> request = ReadDialogRequest(json, why);
  if (!request) {
    check(!why.empty());
    return 0;
  }
  const bool resolving = request->dialog == "resolve";
  check(resolving || request->dialog == "address");
  for (const DialogWell& well : request->wells) {
    for (const DialogRecipient& recipient : well.recipients) check(recipient.matches.has_value() == resolving);
  }
  for (const DialogRecipient& candidate : request->candidates) check(!candidate.matches);
  const nlohmann::json written = RequestJson(*request);
  const std::optional<DialogRequest> again = ReadDialogRequest(written, why);
  check(again && RequestJson(*again) == written);
  return 0;
}
