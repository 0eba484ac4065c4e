/*
 * Hands out the stores table, the store and the address book of one profile, and keeps messages
 * waiting between PrepareForm and ShowForm. prepared_ owns one reference to each waiting message,
 * given up by ShowForm or, for tokens never shown, by the destructor. Logoff only sets a flag that
 * the other calls test, so waiting messages stay held until then.
 */
#include "provider/mapi/Session.h"

#include <cstring>
#include <string>
#include <vector>

#include "mapi/Flags.h"
#include "mapi/Tags.h"
#include "provider/mapi/AddressBook.h"
#include "provider/mapi/EntryIds.h"
#include "provider/mapi/Message.h"
#include "provider/mapi/MsgStore.h"
#include "provider/mapi/RowTable.h"

namespace postern::provider {

Session::Session(Profile profile) : profile_(std::move(profile)) {}

Session::~Session() {
  for (auto& prepared : prepared_) prepared.second->Release();
}

HRESULT Session::GetMsgStoresTable(ULONG, LPMAPITABLE* table) {
  if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  if (loggedOff_) return MAPI_E_END_OF_SESSION;
  try {
    std::vector<PropertyRow> rows{{
        PropertyValue::Text(PR_DISPLAY_NAME_A, profile_.name),
        PropertyValue::Binary(PR_ENTRYID, StoreEntryId(profile_.name)),
        PropertyValue::Boolean(PR_DEFAULT_STORE, true),
        PropertyValue::Long(PR_OBJECT_TYPE, MAPI_STORE),
    }};
    *table = new RowTable(std::move(rows));
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

HRESULT Session::OpenMsgStore(ULONG_PTR, ULONG entryIdSize, LPENTRYID entryId, LPCIID, ULONG, LPMDB* store) {
  if (store == nullptr || (entryId == nullptr && entryIdSize != 0)) return MAPI_E_INVALID_PARAMETER;
  *store = nullptr;
  if (loggedOff_) return MAPI_E_END_OF_SESSION;
  const std::string given(reinterpret_cast<const char*>(entryId), entryId != nullptr ? entryIdSize : 0);
  // The identifier must equal, byte for byte, the PR_ENTRYID of GetMsgStoresTable; both are built
  // by StoreEntryId from the same profile name.
  if (given != StoreEntryId(profile_.name)) return MAPI_E_UNKNOWN_ENTRYID;
  return OpenMessageStore(profile_, store);
}

HRESULT Session::OpenAddressBook(ULONG_PTR, LPCIID, ULONG flags, LPADRBOOK* addressBook) {
  if (addressBook == nullptr) return MAPI_E_INVALID_PARAMETER;
  *addressBook = nullptr;
  if (loggedOff_) return MAPI_E_END_OF_SESSION;
  return CreateAddressBook(profile_, flags, addressBook);
}

HRESULT Session::Logoff(ULONG_PTR, ULONG, ULONG) {
  loggedOff_ = true;
  return S_OK;
}

HRESULT Session::PrepareForm(LPCIID, LPMESSAGE message, ULONG* messageToken) {
  if (messageToken != nullptr) *messageToken = 0;
  // ShowForm later casts to Message without a check, so an object of another class is refused
  // here.
  if (message == nullptr || messageToken == nullptr || dynamic_cast<Message*>(message) == nullptr) {
    return MAPI_E_INVALID_PARAMETER;
  }
  if (loggedOff_) return MAPI_E_END_OF_SESSION;
  try {
    // The insertion can throw, so it comes before the reference and the token are taken, and a
    // failure leaves nothing to undo. Tokens start at 1, apart from the 0 set above for failure.
    prepared_[lastToken_ + 1] = message;
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  message->AddRef();
  *messageToken = ++lastToken_;
  return S_OK;
}

HRESULT Session::ShowForm(ULONG_PTR, LPMDB, LPMAPIFOLDER, LPCIID, ULONG messageToken, LPMESSAGE, ULONG, ULONG, ULONG,
                          ULONG, LPSTR) {
  auto found = prepared_.find(messageToken);
  if (found == prepared_.end()) return MAPI_E_INVALID_PARAMETER;
  // Adopts the reference prepared_ held, without another AddRef. The entry goes at once, so a
  // token works one time, and the message is released on both returns below.
  Ref<IMessage> message(found->second);
  prepared_.erase(found);
  if (loggedOff_) return MAPI_E_END_OF_SESSION;
  return static_cast<Message*>(message.get())->saveForCompose();
}

}  // namespace postern::provider
