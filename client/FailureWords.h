// A failed request told in a person's words: what was wrong and what to do,
// then MAPI's name and number in parentheses where the broker gave one. The
// broker's answers carry a bare code; the provider's status lines (the
// profiles file at fault, the names that matched nobody, why a dialog was not
// shown, the store's submit limit) supply what the code leaves out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/PosternMailClient.h"

struct FailureFacts {
  std::vector<StatusLine> status;  // the provider's lines for this request
  uint64_t attachmentBytes = 0;    // what the request's attachments come to
};

// One sentence, without the program's name: "the mail was not sent: no contact
// is named 'Bob' and it is not a mail address; give an address such as
// name@example.org or a name in the contacts (MAPI_E_NOT_FOUND 0x8004010F)".
// `request` is the broker's request name ("SendMail", "OutlookGetAddrs",
// "AutoCompleteFileName").
std::string DescribeFailure(const std::string& request, const MailResult& result, const FailureFacts& facts);
