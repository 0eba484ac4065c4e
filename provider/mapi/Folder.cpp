#include "provider/mapi/Folder.h"

#include "mapi/Flags.h"
#include "mapi/Tags.h"
#include "provider/mapi/EntryIds.h"
#include "provider/mapi/Message.h"

namespace postern::provider {
namespace {

const char* displayName(StoreFolder folder) {
  switch (folder) {
    case StoreFolder::Inbox:
      return "Inbox";
    case StoreFolder::Outbox:
      return "Outbox";
    case StoreFolder::Sent:
      return "Sent";
    case StoreFolder::Drafts:
      return "Drafts";
    case StoreFolder::Trash:
      return "Trash";
    case StoreFolder::Failed:
      return "Failed";
  }
  return "";
}

}  // namespace

Folder::Folder(SharedStore store, StoreFolder folder) : store_(std::move(store)), folder_(folder) {
  // The parameter has been moved from by now, so the profile name must be read through the member.
  bag_.set(PropertyValue::Binary(PR_ENTRYID, FolderEntryId(store_->profile.name, folder_)));
  bag_.set(PropertyValue::Text(PR_DISPLAY_NAME_A, displayName(folder_)));
  bag_.set(PropertyValue::Long(PR_OBJECT_TYPE, MAPI_FOLDER));
}

// Compares property ids without their types, so the identifier and object type are refused
// whatever type the tag carries. The display name is not refused here.
SCODE Folder::refuses(ULONG tag) const {
  return PROP_ID(tag) == PROP_ID(PR_ENTRYID) || PROP_ID(tag) == PROP_ID(PR_OBJECT_TYPE) ? MAPI_E_COMPUTED : 0;
}

// The folder's messages are the user's mail program's to list.
HRESULT Folder::GetContentsTable(ULONG, LPMAPITABLE* table) {
  // Cleared even though the call fails, so the caller is not left with a stale pointer.
  if (table != nullptr) *table = nullptr;
  return MAPI_E_NO_SUPPORT;
}

HRESULT Folder::CreateMessage(LPCIID, ULONG, LPMESSAGE* message) {
  if (message == nullptr) return MAPI_E_INVALID_PARAMETER;
  *message = nullptr;
  try {
    *message = new Message(store_, folder_);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

}  // namespace postern::provider
