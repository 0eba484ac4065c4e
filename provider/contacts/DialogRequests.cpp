/*
 * Converts contact book entries into dialog recipients and recipient type numbers into well names.
 * Both CandidatesOf overloads build their results through RecipientOfEntry, so a candidate carries
 * the same fields whichever way it was picked.
 */
#include "provider/contacts/DialogRequests.h"

#include <algorithm>

#include "provider/contacts/EntryIdentifier.h"

namespace postern::provider {

std::string WellKindOf(long recipientType) { return recipientType == 2 ? "cc" : recipientType == 3 ? "bcc" : "to"; }

long RecipientTypeOf(const std::string& kind) { return kind == "cc" ? 2 : kind == "bcc" ? 3 : 1; }

DialogRecipient RecipientOfEntry(const ContactBook& book, size_t index) {
  // at() throws for an index outside the book, so a stale index fails here before any field is
  // read.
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
  // std::unique drops only neighbouring duplicates, so the sort must come first: {5, 2, 5} becomes
  // {2, 5}. The list is a copy, so the caller's order stays.
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  std::vector<DialogRecipient> candidates;
  for (size_t index : entries) candidates.push_back(RecipientOfEntry(book, index));
  return candidates;
}

}  // namespace postern::provider
