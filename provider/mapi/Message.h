// A message being composed in one of the store's folders, held in memory
// (attachment data in files under tmp/) until it is submitted, shown in the
// compose form or saved; released before that, it leaves nothing behind.
//
// - SetProps keeps subject, body, class and the rest (tag-0 values passed
//   over); ModifyRecipients adds, changes or removes rows of the recipient
//   table (PR_ROWID numbers them); an Exchange recipient whose SMTP address is
//   known from the contacts gets it as PR_SMTP_ADDRESS_A.
// - SubmitMessage writes the message into the Outbox and hands it to the
//   transport (provider/send/Outbox.h): sent, it moves to Sent when the
//   message has PR_SENTMAIL_ENTRYID (else it is removed); otherwise it stays
//   queued. Distribution lists are written as their members' addresses.
// - saveForCompose (the session's ShowForm) saves it in Drafts with flag D and
//   starts the profile's compose command on the draft.
// - SaveChanges writes it into its folder (replacing what an earlier save
//   wrote), except in the Outbox, where only a submit puts a message, so that
//   the queue never sends a message nobody submitted.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapi/Interfaces.h"
#include "provider/mapi/DataFile.h"
#include "provider/mapi/PropObject.h"
#include "provider/mapi/RecipientAddresses.h"
#include "provider/mapi/StoreContext.h"
#include "provider/mime/ComposedMessage.h"

namespace postern::provider {

class Message : public PropObject<IMessage> {
 public:
  Message(SharedStore store, StoreFolder folder);

  HRESULT SaveChanges(ULONG flags) override;
  HRESULT CreateAttach(LPCIID iid, ULONG flags, ULONG* attachmentNumber, LPATTACH* attachment) override;
  HRESULT GetAttachmentTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT GetRecipientTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT ModifyRecipients(ULONG flags, LPADRLIST list) override;
  HRESULT SubmitMessage(ULONG flags) override;

  HRESULT saveForCompose();

  // An attachment's SaveChanges: its values and data become the message's.
  HRESULT keepAttachment(ULONG number, const PropertyRow& values, std::shared_ptr<DataFile> data);
  const MessageStore& messageStore() const { return *store_->store; }

  // The plain message the MIME writer takes: From of the profile, recipients
  // with lists expanded, subject, body and attachments. MAPI_E_INVALID_PARAMETER
  // for a recipient that has no internet address.
  HRESULT compose(ComposedMessage& composed) const;

 protected:
  SCODE refuses(ULONG tag) const override;

 private:
  struct KeptAttachment {
    ULONG number;
    PropertyRow values;
    std::shared_ptr<DataFile> data;
  };

  // `positions` (where each row id held is in recipients_, kept up to date
  // here) when the row may replace one held; null when `rowId` was just taken
  // from nextRowId_, so that no row holds it.
  void addRecipient(const ADRENTRY& entry, LONG rowId, std::unordered_map<LONG, size_t>* positions,
                    RecipientAddresses& addresses);
  std::unordered_map<LONG, size_t> rowPositions() const;
  void forgetSavedCopy();

  SharedStore store_;
  StoreFolder folder_;
  std::vector<PropertyRow> recipients_;
  // The contacts a list among the recipients was added with (RecipientAddresses.h).
  std::shared_ptr<const ContactBook> heldContacts_;
  LONG nextRowId_ = 0;  // above every row id held
  std::vector<KeptAttachment> attachments_;
  ULONG nextAttachment_ = 0;
  std::string savedPath_;  // the file of the last SaveChanges, if any
  bool submitted_ = false;
};

}  // namespace postern::provider
