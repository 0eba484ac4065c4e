// A message of a provider folder. ModifyRecipients logs the address list and,
// with MODRECIP_ADD, keeps each entry's values as a row of the recipient table
// (entries without values are logged only). CreateAttach numbers attachments
// from 0. SubmitMessage is logged.
#pragma once

#include <vector>

#include "PropObject.h"

namespace testmapi {

class Message : public PropObject<IMessage> {
 public:
  Message();

  HRESULT CreateAttach(LPCIID iid, ULONG flags, ULONG* attachmentNumber, LPATTACH* attachment) override;
  HRESULT GetRecipientTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT ModifyRecipients(ULONG flags, LPADRLIST list) override;
  HRESULT SubmitMessage(ULONG flags) override;

 private:
  Json recipients_ = Json::array();
  ULONG attachments_ = 0;
};

}  // namespace testmapi
