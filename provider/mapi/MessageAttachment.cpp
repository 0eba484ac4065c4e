#include "provider/mapi/MessageAttachment.h"

#include "mapi/Flags.h"
#include "mapi/Guids.h"
#include "mapi/Tags.h"
#include "provider/mapi/DataStream.h"
#include "provider/mapi/Message.h"

namespace postern::provider {

MessageAttachment::MessageAttachment(Message& message, ULONG number) : message_(message), number_(number) {
  message_.AddRef();
  bag_.set(PropertyValue::Long(PR_ATTACH_NUM, static_cast<LONG>(number_)));
  bag_.set(PropertyValue::Long(PR_OBJECT_TYPE, MAPI_ATTACH));
}

MessageAttachment::~MessageAttachment() { message_.Release(); }

SCODE MessageAttachment::refuses(ULONG tag) const {
  switch (PROP_ID(tag)) {
    case PROP_ID(PR_ATTACH_NUM):
    case PROP_ID(PR_OBJECT_TYPE):
      return MAPI_E_COMPUTED;
    case PROP_ID(PR_ATTACH_DATA_BIN):
      // The data goes through the stream, never into memory as a value.
      return MAPI_E_NO_SUPPORT;
    default:
      return 0;
  }
}

HRESULT MessageAttachment::SaveChanges(ULONG) {
  // Even an attachment without data is written, as an empty file.
  if (!data_) {
    HRESULT created = DataFile::Create(message_.messageStore(), data_);
    if (created < 0) return created;
  }
  return message_.keepAttachment(number_, bag_.values(), data_);
}

HRESULT MessageAttachment::OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG flags, LPUNKNOWN* object) {
  if (object == nullptr) return MAPI_E_INVALID_PARAMETER;
  *object = nullptr;
  if (tag != PR_ATTACH_DATA_BIN) return MAPI_E_NO_SUPPORT;
  if (iid == nullptr || !(*iid == IID_IStream)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  const bool create = (flags & MAPI_CREATE) != 0;
  if (!data_) {
    if (!create) return MAPI_E_NOT_FOUND;
    HRESULT created = DataFile::Create(message_.messageStore(), data_);
    if (created < 0) return created;
  }
  IStream* stream = nullptr;
  // MAPI_CREATE opens the property afresh: what an earlier stream wrote goes.
  HRESULT opened = DataStream::Open(data_, create, &stream);
  if (opened < 0) return opened;
  *object = stream;
  return S_OK;
}

}  // namespace postern::provider
