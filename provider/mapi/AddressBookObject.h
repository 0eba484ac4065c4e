// The IAddrBook behind CreateAddressBook (AddressBook.h): the profile's contacts,
// read when it is made (or shared while unchanged: SharedContacts.h), and its
// dialog helper. ResolveName is in AddressBookResolve.cpp, Address in
// AddressBookAddress.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "provider/contacts/ContactBook.h"
#include "provider/contacts/DialogRequests.h"
#include "provider/mapi/PropObject.h"

namespace postern::provider {

class AddressBook : public PropObject<IAddrBook> {
 public:
  AddressBook(std::shared_ptr<const ContactBook> book, std::vector<std::string> dialog, bool dialogsAllowed)
      : contacts_(std::move(book)), book_(*contacts_), dialog_(std::move(dialog)), dialogsAllowed_(dialogsAllowed) {}

  HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objectType,
                    LPUNKNOWN* object) override;
  HRESULT ResolveName(ULONG_PTR uiParam, ULONG flags, LPSTR newEntryTitle, LPADRLIST list) override;
  HRESULT Address(ULONG_PTR* uiParam, LPADRPARM parameters, LPADRLIST* list) override;

  const ContactBook& book() const { return book_; }

 private:
  // The helper's answer to `request` in the shape it asks for; none when the
  // dialog counts as cancelled.
  std::optional<std::vector<AnsweredWell>> runDialog(const DialogRequest& request) const;
  // The values an answered recipient stands for: an entry of the book, a one-off
  // identifier or address, or (`known`) one of the recipients the request had.
  std::optional<PropertyRow> rowOfAnswer(const AnsweredRecipient& answered,
                                         const std::vector<std::pair<std::string, PropertyRow>>& known) const;
  HRESULT resolveName(ULONG_PTR uiParam, ULONG flags, LPADRLIST list);
  HRESULT address(ULONG_PTR* uiParam, const ADRPARM& parameters, LPADRLIST* list);

  // Shared with the messages that expand lists from it (SharedContacts.h).
  std::shared_ptr<const ContactBook> contacts_;
  const ContactBook& book_;
  std::vector<std::string> dialog_;
  bool dialogsAllowed_;
};

}  // namespace postern::provider
