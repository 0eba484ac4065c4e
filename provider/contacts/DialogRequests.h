// The provider's side of the dialog helper protocol (DialogProtocol.h): the
// book's entries as a request's recipients, and MAPI's recipient types as the
// kinds of its wells.
#pragma once

#include <string>
#include <vector>

#include "provider/contacts/ContactBook.h"
#include "provider/contacts/DialogProtocol.h"

namespace postern::provider {

// The book's entry as a candidate (or a resolved recipient) of a request.
DialogRecipient RecipientOfEntry(const ContactBook& book, size_t index);
// Every entry mail can go to, in the order of the files.
std::vector<DialogRecipient> CandidatesOf(const ContactBook& book);
// The given entries as candidates, in file order, each once.
std::vector<DialogRecipient> CandidatesOf(const ContactBook& book, std::vector<size_t> entries);

// MAPI's recipient types as well kinds and back: MAPI_TO "to", MAPI_CC "cc",
// MAPI_BCC "bcc"; any other type is "to".
std::string WellKindOf(long recipientType);
long RecipientTypeOf(const std::string& kind);

}  // namespace postern::provider
