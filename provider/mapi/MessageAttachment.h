// An attachment of a message being composed. Its data is written through the
// stream that OpenProperty(PR_ATTACH_DATA_BIN, IID_IStream, MAPI_CREATE) gives,
// into a data file under the store's tmp/. SaveChanges hands its values and
// data to the message; an attachment released unsaved is dropped with its data.
#pragma once

#include <memory>

#include "mapi/Interfaces.h"
#include "provider/mapi/DataFile.h"
#include "provider/mapi/PropObject.h"

namespace postern::provider {

class Message;

class MessageAttachment : public PropObject<IAttach> {
 public:
  MessageAttachment(Message& message, ULONG number);
  ~MessageAttachment() override;

  HRESULT SaveChanges(ULONG flags) override;
  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags, LPUNKNOWN* object) override;

 protected:
  SCODE refuses(ULONG tag) const override;

 private:
  Message& message_;  // held by a reference of this attachment's own
  ULONG number_;
  std::shared_ptr<DataFile> data_;
};

}  // namespace postern::provider
