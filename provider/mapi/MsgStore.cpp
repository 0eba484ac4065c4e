/*
 * Opens a profile's store and presents it as a MAPI object. OpenMessageStore fills a shared
 * context and hands it to a MsgStore, whose constructor publishes the identifiers of the Outbox,
 * Sent and Trash folders as properties. A client passes one of those back to OpenEntry, which
 * turns it into a Folder on the same context.
 */
#include "provider/mapi/MsgStore.h"

#include <string>

#include "mapi/Flags.h"
#include "mapi/Tags.h"
#include "provider/base/StatusFile.h"
#include "provider/mapi/EntryIds.h"
#include "provider/mapi/Folder.h"
#include "provider/mapi/StoreResult.h"
#include "provider/profile/ProfileStore.h"

namespace postern::provider {

MsgStore::MsgStore(SharedStore store) : store_(std::move(store)) {
  const std::string& name = store_->profile.name;
  bag_.set(PropertyValue::Binary(PR_ENTRYID, store_->entryId));
  bag_.set(PropertyValue::Text(PR_DISPLAY_NAME_A, name));
  bag_.set(PropertyValue::Long(PR_OBJECT_TYPE, MAPI_STORE));
  bag_.set(PropertyValue::Binary(PR_IPM_OUTBOX_ENTRYID, FolderEntryId(name, StoreFolder::Outbox)));
  bag_.set(PropertyValue::Binary(PR_IPM_SENTMAIL_ENTRYID, FolderEntryId(name, StoreFolder::Sent)));
  bag_.set(PropertyValue::Binary(PR_IPM_WASTEBASKET_ENTRYID, FolderEntryId(name, StoreFolder::Trash)));
  // Zero means no limit: the property is then absent, not 0, and no status line is written.
  if (store_->profile.maxSubmitKb != 0) {
    bag_.set(PropertyValue::Long(PR_MAX_SUBMIT_MESSAGE_SIZE, static_cast<LONG>(store_->profile.maxSubmitKb)));
    // The broker refuses a mail at the limit with a bare code; the client says both sizes.
    AppendStatusLine("limit", store_->profile.maxSubmitKb, "");
  }
}

// PROP_ID drops the type, so a tag with the same id but another type is refused too. The size
// limit is refused even when the profile sets none.
SCODE MsgStore::refuses(ULONG tag) const {
  switch (PROP_ID(tag)) {
    case PROP_ID(PR_ENTRYID):
    case PROP_ID(PR_OBJECT_TYPE):
    case PROP_ID(PR_IPM_OUTBOX_ENTRYID):
    case PROP_ID(PR_IPM_SENTMAIL_ENTRYID):
    case PROP_ID(PR_IPM_WASTEBASKET_ENTRYID):
    case PROP_ID(PR_MAX_SUBMIT_MESSAGE_SIZE):
      return MAPI_E_COMPUTED;
    default:
      return 0;
  }
}

HRESULT MsgStore::OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID, ULONG, ULONG* objectType, LPUNKNOWN* object) {
  if (object == nullptr || (entryId == nullptr && entryIdSize != 0)) return MAPI_E_INVALID_PARAMETER;
  *object = nullptr;
  if (objectType != nullptr) *objectType = 0;
  // An empty identifier skips the decoding and keeps the Inbox. Any other is decoded against this
  // profile's name, and one that yields no folder ends as MAPI_E_UNKNOWN_ENTRYID.
  std::optional<StoreFolder> folder = StoreFolder::Inbox;
  if (entryIdSize != 0) {
    folder =
        FolderOfEntryId(std::string_view(reinterpret_cast<const char*>(entryId), entryIdSize), store_->profile.name);
  }
  if (!folder) return MAPI_E_UNKNOWN_ENTRYID;
  try {
    *object = new Folder(store_, *folder);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  // Set only once the folder exists, so a failed open leaves the type at 0.
  if (objectType != nullptr) *objectType = MAPI_FOLDER;
  return S_OK;
}

HRESULT OpenMessageStore(const Profile& profile, LPMDB* store) {
  try {
    auto context = std::make_shared<StoreContext>();
    context->profile = profile;
    context->entryId = StoreEntryId(profile.name);
    // The context must be complete before the MsgStore is made, because the constructor reads the
    // profile and the entry identifier from it.
    HRESULT opened = StoreResult(OpenProfileStore(profile, context->store));
    if (opened < 0) return opened;
    *store = new MsgStore(std::move(context));
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

}  // namespace postern::provider
