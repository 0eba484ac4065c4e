#include "mail/RequestDispatch.h"

#include <cstring>

#include "foundation/Exceptions.h"
#include "mail/AddressBookDialog.h"
#include "mail/DefaultProfileName.h"
#include "mail/SendMail.h"

namespace {

const RequestRoute kRoutes[] = {
    {"SendMail", handleSendMail},
    {"OutlookGetAddrs", handleOutlookGetAddrs},
    {"AutoCompleteFileName", handleAutoCompleteFileName},
};

}  // namespace

void dispatchRequest(CMapiRequestContext& context, const CEncodedString& name, QueryParams& output) {
  // Compared as UTF-8 bytes, terminator included: a prefix or another case is no match.
  CEncodedString utf8 = CEncodedString::utf8Copy(name);
  const char* text = utf8.asUtf8();
  for (const RequestRoute& route : kRoutes) {
    if (std::strcmp(text, route.name) != 0) continue;
    if (route.handler != nullptr) {
      route.handler(context, output);
      return;
    }
    break;
  }
  QueryParams unknown;
  unknown[CEncodedString("error")] = CEncodedString("Not Supported");
  for (const auto& entry : unknown) output[entry.first] = entry.second;
}

// The limit itself is refused: by default 268435455 bytes pass and 268435456 throw.
void CheckResponseSize(uint64_t byteCount, uint64_t limit) {
  if (byteCount >= limit) throw QXException("Size overflow exception");
}
