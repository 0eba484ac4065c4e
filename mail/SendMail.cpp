#include "mail/SendMail.h"

#include <vector>

#include "mail/AttachmentPaths.h"
#include "mail/DefaultStore.h"
#include "mail/MapiObject.h"
#include "mail/MessageAttachment.h"
#include "mail/MessageText.h"
#include "mail/RecipientResolution.h"
#include "mail/RequestValues.h"
#include "mail/ScopedMapi.h"
#include "mapi/Flags.h"
#include "mapi/Tags.h"

namespace {

char kMessageClass[] = "IPM.Note";

const CEncodedString* findValue(const QueryParams& request, const char* key) {
  auto found = request.find(CEncodedString(key));
  return found == request.end() ? nullptr : &found->second;
}

// A one-tag GetProps on the store (stored).
HRESULT readStoreProperty(CMapiRequestContext& context, LPMDB store, ULONG tag, ULONG& count,
                          ScopedBuffer<SPropValue>& values) {
  SizedSPropTagArray<1> tags{1, {tag}};
  count = 0;
  context.status = store->GetProps(tags.get(), 0, &count, values.out());
  return context.status;
}

// A store's submit limit in bytes, when it has a usable one.
void checkSubmitLimit(CMapiRequestContext& context, LPMDB store, ULONG total) {
  ULONG count = 0;
  ScopedBuffer<SPropValue> values(context.allocator);
  HRESULT read = readStoreProperty(context, store, PR_MAX_SUBMIT_MESSAGE_SIZE, count, values);
  if (values && count >= 1 && read == S_OK && values->ulPropTag == PR_MAX_SUBMIT_MESSAGE_SIZE) {
    // Kilobytes times 1,024 in 32 bits: a limit that is not positive as a
    // signed number imposes none.
    const ULONG limit = values->Value.ul * 1024u;
    if (static_cast<LONG>(limit) > 0 && total >= limit) context.status = SENDMAIL_E_SUBMIT_LIMIT;
  }
  if (read == MAPI_E_NOT_FOUND) context.status = 0;
}

// The status of the first attachment whose copy was cut short, else S_OK.
HRESULT attachFiles(CMapiRequestContext& context, LPMESSAGE message, const CEncodedString& value,
                    AttachmentInProgress& progress) {
  CEncodedString wide(value);
  const std::vector<std::u16string> paths = SplitAttachmentPaths({wide.asWide(), wide.length()});
  FileChunk buffer;
  HRESULT cutShort = S_OK;
  for (const std::u16string& path : paths) {
    if (!AttachFile(context, message, path, buffer, progress) && cutShort >= 0) cutShort = context.status;
  }
  return cutShort;
}

// Body, subject, attachments and class. An exception ends the composition;
// what is open of the attachment in progress is then closed without saving it.
// An attachment cut short while it was copied leaves its failure in
// context.status, so that the message is neither submitted nor shown.
void compose(CMapiRequestContext& context, LPMESSAGE message) {
  AttachmentInProgress progress;
  HRESULT cutShort = S_OK;
  try {
    const CEncodedString* body = findValue(context.request, "message");
    if (body != nullptr && !body->empty()) SetMessageText(context, message, PR_BODY_W, PR_BODY_A, *body);
    const CEncodedString* subject = findValue(context.request, "subject");
    if (subject != nullptr && !subject->empty()) {
      SetMessageText(context, message, PR_SUBJECT_W, PR_SUBJECT_A, *subject);
    }
    const CEncodedString* attachments = findValue(context.request, "attachment");
    if (attachments != nullptr && !attachments->empty()) {
      cutShort = attachFiles(context, message, *attachments, progress);
    }
    SPropValue messageClass{};
    messageClass.ulPropTag = PR_MESSAGE_CLASS_A;
    messageClass.Value.lpszA = kMessageClass;
    context.status = message->SetProps(1, &messageClass, nullptr);
  } catch (...) {
    progress.abandon();
  }
  if (cutShort < 0) context.status = cutShort;
}

// Links the message to the store's sent-items folder when the store names one
// (a read that is stored, a link that is not), then hands it to the spooler.
void submit(CMapiRequestContext& context, LPMDB store, ScopedInterface<IMessage>& message) {
  ULONG count = 0;
  ScopedBuffer<SPropValue> sentItems(context.allocator);
  HRESULT read = readStoreProperty(context, store, PR_IPM_SENTMAIL_ENTRYID, count, sentItems);
  if (read >= 0 && read != MAPI_W_ERRORS_RETURNED && count == 1 && sentItems &&
      sentItems->ulPropTag == PR_IPM_SENTMAIL_ENTRYID) {
    SPropValue link = *sentItems.get();
    link.ulPropTag = PR_SENTMAIL_ENTRYID;
    message->SetProps(1, &link, nullptr);
  }
  sentItems.reset();
  // Stored, so that a message the spooler refused is not reported as sent.
  context.status = message->SubmitMessage(FORCE_SUBMIT);
  message.reset();
}

// Hands the message to the compose form; false when the form cannot be prepared.
bool showForm(CMapiRequestContext& context, ULONG_PTR window, LPMDB store, LPMAPIFOLDER outbox,
              ScopedInterface<IMessage>& message) {
  ULONG token = 0;
  context.status = context.session->PrepareForm(nullptr, message.get(), &token);
  if (context.status < 0) return false;
  // The session holds its own reference to the prepared message.
  message.reset();
  context.status = context.session->ShowForm(window, store, outbox, nullptr, token, nullptr, MAPI_NEW_MESSAGE, 0,
                                             MSGFLAG_UNSENT, MAPI_ACCESS_MODIFY, kMessageClass);
  return true;
}

// Outbox, message and address book; recipients, composition, then submission
// or the form. Returns the result flag.
bool composeInOutbox(CMapiRequestContext& context, ULONG_PTR window, LPMDB store) {
  ULONG count = 0;
  ScopedBuffer<SPropValue> outboxId(context.allocator);
  if (readStoreProperty(context, store, PR_IPM_OUTBOX_ENTRYID, count, outboxId) < 0) return false;
  if (context.status == MAPI_W_ERRORS_RETURNED || count != 1 || !outboxId ||
      outboxId->ulPropTag != PR_IPM_OUTBOX_ENTRYID) {
    return false;
  }
  ScopedInterface<IMAPIFolder> outbox;
  ULONG objectType = 0;
  LPUNKNOWN opened = nullptr;
  context.status = store->OpenEntry(outboxId->Value.bin.cb, reinterpret_cast<LPENTRYID>(outboxId->Value.bin.lpb),
                                    nullptr, MAPI_BEST_ACCESS, &objectType, &opened);
  if (context.status < 0 || opened == nullptr) return false;
  *outbox.out() = static_cast<IMAPIFolder*>(opened);
  ScopedInterface<IMessage> message;
  context.status = outbox->CreateMessage(nullptr, 0, message.out());
  if (context.status < 0 || !message) return false;
  ScopedInterface<IAddrBook> addressBook;
  context.status =
      context.session->OpenAddressBook(0, nullptr, context.silent != 0 ? AB_NO_DIALOG : 0, addressBook.out());
  if (context.status < 0 || !addressBook) return false;

  bool composed = false;
  if (addRecipients(context, addressBook.get(), message.get(), context.silent == 0, context.request)) {
    compose(context, message.get());
    composed = true;
  }
  addressBook.reset();

  if (context.status < 0) return composed;
  if (context.silent != 0) {
    submit(context, store, message);
    return composed;
  }
  return showForm(context, window, store, outbox.get(), message) && composed;
}

}  // namespace

bool addRecipients(CMapiRequestContext& context, LPADRBOOK addressBook, LPMESSAGE message, bool showDialog,
                   const QueryParams& request) {
  const ULONG_PTR window = ReadRequestUnsigned(request, "parent");
  std::vector<char> to = RequestUtf8Copy(request, "to");
  std::vector<char> cc = RequestUtf8Copy(request, "cc");
  std::vector<char> bcc = RequestUtf8Copy(request, "bcc");
  auto slot = [](std::vector<char>& copy) -> RecipientSlot { return copy.empty() ? nullptr : copy.data(); };
  LPADRLIST list = ResolveRecipientLists(slot(to), slot(cc), slot(bcc), context, addressBook, window, showDialog);
  if (list == nullptr) return false;
  context.status = message->ModifyRecipients(MODRECIP_ADD, list);
  FreeRecipientList(list, context.allocator);
  return true;
}

void handleSendMail(CMapiRequestContext& context, QueryParams& output) {
  QueryParams result;
  if (context.mapiObject == nullptr || !context.mapiObject->hasAvailabilityEntryPoints()) {
    context.status = MAPI_E_NO_SUPPORT;
  }
  context.silent = ReadRequestSigned(context.request, "silent");
  const ULONG_PTR window = ReadRequestUnsigned(context.request, "parent");
  bool composed = false;

  if (context.session != nullptr) {
    ScopedInterface<IMAPITable> storesTable;
    ScopedBuffer<SRowSet> rows(context.allocator);
    ScopedInterface<IMsgStore> store;
    DefaultStoreColumns columns;
    context.status = context.session->GetMsgStoresTable(0, storesTable.out());
    if (context.status >= 0 && storesTable) context.status = storesTable->SetColumns(columns.get(), 0);
    const SBinary* entryId = nullptr;
    if (context.status >= 0 && storesTable) {
      *rows.out() = QueryDefaultStoreRow(storesTable.get(), context);
      // An empty set: the table ended without a default store.
      if (rows && rows->cRows != 0) entryId = StoreEntryId(rows->aRow[0]);
    }
    if (entryId != nullptr) {
      context.status = context.session->OpenMsgStore(window, entryId->cb, reinterpret_cast<LPENTRYID>(entryId->lpb),
                                                     nullptr, MDB_WRITE, store.out());
    }
    if (store && context.status >= 0) {
      const ULONG total = ReadRequestUnsigned(context.request, "totalAttachmentSize");
      if (total != 0) checkSubmitLimit(context, store.get(), total);
      if (context.status >= 0) composed = composeInOutbox(context, window, store.get());
    }
  }

  CEncodedString flag;
  flag.format(CEncodedString("%d"), composed ? 1 : 0);
  result[CEncodedString("result")] = flag;
  for (const auto& entry : result) output[entry.first] = entry.second;
}
