#include "provider/mapi/Message.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "mapi/Flags.h"
#include "mapi/Tags.h"
#include "provider/base/Utf8Text.h"
#include "provider/compose/ComposeForm.h"
#include "provider/mapi/EntryIds.h"
#include "provider/mapi/MessageAttachment.h"
#include "provider/mapi/QueueFlush.h"
#include "provider/mapi/RecipientAddresses.h"
#include "provider/mapi/RowTable.h"
#include "provider/mapi/StoreResult.h"
#include "provider/mapi/SubmitStatus.h"
#include "provider/send/Outbox.h"

namespace postern::provider {
namespace {

// The low word 0x0003 is PT_LONG, a signed 32-bit value, which is why keepAttachment caps the size
// it stores here.
constexpr ULONG PR_ATTACH_SIZE = 0x0E200003;

// A missing value and one that is not text both give an empty string, so callers test for empty
// only.
std::string textOf(const PropertyRow& row, ULONG tag) {
  const PropertyValue* value = FindValue(row, tag);
  return value != nullptr && value->isText() ? value->text() : std::string();
}

// The same without a copy: a view of the value itself when it is kept narrow,
// as a recipient's texts are, else of its conversion kept in `converted`.
std::string_view textIn(const PropertyRow& row, ULONG tag, std::string& converted) {
  const PropertyValue* value = FindValue(row, tag);
  if (value == nullptr || !value->isText()) return {};
  if (value->type() == PT_STRING8) return value->bytes();
  converted = value->text();
  return converted;
}

// Takes 16-bit integers as well as 32-bit ones; a missing value or another type gives nullopt,
// which compares unequal to every row number.
std::optional<LONG> longOf(const PropertyRow& row, ULONG tag) {
  const PropertyValue* value = FindValue(row, tag);
  if (value == nullptr || (value->type() != PT_LONG && value->type() != PT_I2)) return std::nullopt;
  return value->asLong();
}

// For nullopt, compose leaves the row out of the mail without an error.
std::optional<RecipientKind> kindOf(LONG type) {
  switch (type) {
    case MAPI_TO:
      return RecipientKind::To;
    case MAPI_CC:
      return RecipientKind::Cc;
    case MAPI_BCC:
      return RecipientKind::Bcc;
    default:
      return std::nullopt;  // MAPI_ORIG and the like are no recipients of the mail
  }
}

// The entry's value of exactly that tag.
const SPropValue* FindValueIn(const ADRENTRY& entry, ULONG tag) {
  for (ULONG i = 0; entry.rgPropVals != nullptr && i < entry.cValues; ++i) {
    if (entry.rgPropVals[i].ulPropTag == tag) return &entry.rgPropVals[i];
  }
  return nullptr;
}

bool isList(const PropertyRow& row) {
  std::string converted;
  return longOf(row, PR_OBJECT_TYPE) == static_cast<LONG>(MAPI_DISTLIST) ||
         SameIgnoringCase(textIn(row, PR_ADDRTYPE_A, converted), "MAPIPDL");
}

}  // namespace

Message::Message(SharedStore store, StoreFolder folder) : store_(std::move(store)), folder_(folder) {
  bag_.set(PropertyValue::Long(PR_OBJECT_TYPE, MAPI_MESSAGE));
}

// Compares identifiers without the type, so the object type cannot be replaced under a tag of
// another type either. The constructor sets it straight in the bag, past this check.
SCODE Message::refuses(ULONG tag) const { return PROP_ID(tag) == PROP_ID(PR_OBJECT_TYPE) ? MAPI_E_COMPUTED : 0; }

HRESULT Message::CreateAttach(LPCIID, ULONG, ULONG* attachmentNumber, LPATTACH* attachment) {
  if (attachment == nullptr) return MAPI_E_INVALID_PARAMETER;
  *attachment = nullptr;
  if (attachmentNumber != nullptr) *attachmentNumber = 0;
  if (submitted_) return MAPI_E_SUBMITTED;
  try {
    *attachment = new MessageAttachment(*this, nextAttachment_);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  if (attachmentNumber != nullptr) *attachmentNumber = nextAttachment_;
  // Raised only after the allocation succeeded. Numbers are not reused: if attachments 0, 1 and 2
  // are made and 1 is released unsaved, the table shows 0 and 2.
  ++nextAttachment_;
  return S_OK;
}

// Keeps a copy of the values and a share of the data file, not the attachment object. The
// attachment holds a reference to this message, so keeping it here would tie the two in a cycle.
// The data must not be null; the attachment's SaveChanges creates an empty file when there is
// none.
HRESULT Message::keepAttachment(ULONG number, const PropertyRow& values, std::shared_ptr<DataFile> data) {
  if (submitted_) return MAPI_E_SUBMITTED;
  try {
    PropertyRow kept = values;
    // The size is capped to fit a LONG: 3221225472 bytes are reported as 2147483647.
    kept.push_back(
        PropertyValue::Long(PR_ATTACH_SIZE, static_cast<LONG>(std::min<uint64_t>(data->size(), 0x7FFFFFFF))));
    // Saving the same attachment again replaces its entry and keeps its place in the order.
    for (KeptAttachment& held : attachments_) {
      if (held.number == number) {
        held.values = std::move(kept);
        held.data = std::move(data);
        return S_OK;
      }
    }
    attachments_.push_back({number, std::move(kept), std::move(data)});
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

// Lists only attachments that were saved; one that is still open and unsaved does not appear.
HRESULT Message::GetAttachmentTable(ULONG, LPMAPITABLE* table) {
  if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  try {
    std::vector<PropertyRow> rows;
    for (const KeptAttachment& held : attachments_) rows.push_back(held.values);
    *table = new RowTable(std::move(rows));
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

HRESULT Message::GetRecipientTable(ULONG, LPMAPITABLE* table) {
  if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  try {
    *table = new RowTable(recipients_);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

void Message::addRecipient(const ADRENTRY& entry, LONG rowId, std::unordered_map<LONG, size_t>* positions,
                           RecipientAddresses& addresses) {
  PropertyRow row;
  // Room for the entry's values, the row id and a recipient type it lacks, so
  // that the row is allocated once (an Exchange address's SMTP value may grow
  // it again). The rows are held until the message goes: no room to spare.
  row.reserve(entry.cValues + 1 + (FindValueIn(entry, PR_RECIPIENT_TYPE) == nullptr ? 1 : 0));
  for (ULONG i = 0; i < entry.cValues; ++i) {
    const SPropValue& value = entry.rgPropVals[i];
    if (value.ulPropTag == 0 || value.ulPropTag == PR_NULL || PROP_TYPE(value.ulPropTag) == PT_ERROR ||
        PROP_ID(value.ulPropTag) == PROP_ID(PR_ROWID)) {
      continue;
    }
    PropertyValue copy;
    // A value of a type the table does not keep is passed over, as MAPI's own tables do.
    if (PropertyValue::FromMapi(value, copy) != S_OK) continue;
    std::erase_if(row, [&](const PropertyValue& held) { return held.id() == copy.id(); });
    row.push_back(std::move(copy));
  }
  if (FindValue(row, PR_RECIPIENT_TYPE) == nullptr) row.push_back(PropertyValue::Long(PR_RECIPIENT_TYPE, MAPI_TO));
  std::string converted[2];
  if (SameIgnoringCase(textIn(row, PR_ADDRTYPE_A, converted[0]), "EX") &&
      textIn(row, PR_SMTP_ADDRESS_A, converted[1]).empty()) {
    std::optional<std::string> smtp = addresses.exchangeAddress(textOf(row, PR_EMAIL_ADDRESS_A));
    if (smtp) {
      std::erase_if(row, [](const PropertyValue& held) { return held.id() == PROP_ID(PR_SMTP_ADDRESS_A); });
      row.push_back(PropertyValue::Text(PR_SMTP_ADDRESS_A, *smtp));
    }
  }
  // Still the book the address book resolved the list from, most likely, and
  // given up when it goes: held, it is shared when the message is written.
  if (isList(row)) heldContacts_ = addresses.contacts();
  row.push_back(PropertyValue::Long(PR_ROWID, rowId));
  // A fresh row id is above every id held, so only a modified row is looked
  // for, in the index of positions: adding or changing n recipients stays linear.
  if (positions != nullptr) {
    if (auto held = positions->find(rowId); held != positions->end()) {
      recipients_[held->second] = std::move(row);
      return;
    }
    positions->emplace(rowId, recipients_.size());
  }
  if (rowId >= nextRowId_ && rowId < std::numeric_limits<LONG>::max()) nextRowId_ = rowId + 1;
  recipients_.push_back(std::move(row));
}

std::unordered_map<LONG, size_t> Message::rowPositions() const {
  std::unordered_map<LONG, size_t> positions;
  positions.reserve(recipients_.size());
  // The first row of an id is the one a change replaces.
  for (size_t i = 0; i < recipients_.size(); ++i) positions.emplace(longOf(recipients_[i], PR_ROWID).value_or(-1), i);
  return positions;
}

HRESULT Message::ModifyRecipients(ULONG flags, LPADRLIST list) {
  const ULONG mode = flags & (MODRECIP_ADD | MODRECIP_MODIFY | MODRECIP_REMOVE);
  if (list == nullptr || (mode != 0 && (mode & (mode - 1)) != 0)) return MAPI_E_INVALID_PARAMETER;
  if (submitted_) return MAPI_E_SUBMITTED;
  // Checked whole before anything changes, so that a bad list changes nothing.
  for (ULONG i = 0; i < list->cEntries; ++i) {
    const ADRENTRY& entry = list->aEntries[i];
    if (entry.rgPropVals == nullptr && entry.cValues != 0) return MAPI_E_INVALID_PARAMETER;
    if ((mode == MODRECIP_MODIFY || mode == MODRECIP_REMOVE) && FindValueIn(entry, PR_ROWID) == nullptr) {
      return MAPI_E_INVALID_PARAMETER;
    }
  }
  try {
    if (mode == 0) recipients_.clear();
    // Room for a large list at once; growth stays geometric, so that many
    // calls of one recipient each do not reallocate at every call.
    const size_t needed = recipients_.size() + list->cEntries;
    if (mode != MODRECIP_REMOVE && mode != MODRECIP_MODIFY && needed > recipients_.capacity()) {
      recipients_.reserve(std::max(needed, 2 * recipients_.capacity()));
    }
    if (mode == MODRECIP_REMOVE) {
      // The ids first, then one pass over the rows: removing n recipients stays linear.
      std::unordered_set<LONG> removed;
      removed.reserve(list->cEntries);
      for (ULONG i = 0; i < list->cEntries; ++i) removed.insert(FindValueIn(list->aEntries[i], PR_ROWID)->Value.l);
      std::erase_if(recipients_,
                    [&](const PropertyRow& row) { return removed.count(longOf(row, PR_ROWID).value_or(-1)) != 0; });
      return S_OK;
    }
    std::unordered_map<LONG, size_t> positions;
    if (mode == MODRECIP_MODIFY) positions = rowPositions();
    RecipientAddresses addresses(store_->profile.contacts);
    for (ULONG i = 0; i < list->cEntries; ++i) {
      const ADRENTRY& entry = list->aEntries[i];
      // An entry without values names nobody and adds no recipient.
      if (entry.cValues == 0) continue;
      if (mode == MODRECIP_MODIFY) {
        addRecipient(entry, FindValueIn(entry, PR_ROWID)->Value.l, &positions, addresses);
      } else {
        addRecipient(entry, nextRowId_++, nullptr, addresses);
      }
    }
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

HRESULT Message::compose(ComposedMessage& composed) const {
  composed = ComposedMessage();
  composed.from = store_->profile.from;
  composed.subject = textOf(bag_.values(), PR_SUBJECT_A);
  composed.body = textOf(bag_.values(), PR_BODY_A);
  RecipientAddresses addresses(store_->profile.contacts);
  // Each address once in its header (the first name it came with), however
  // often it was named there, directly or through lists; across headers as
  // asked, so an address may stand in To and in Cc.
  // Hashed, one set per header: looking up many addresses compares each with few.
  std::unordered_set<std::string> written[3];
  // Room for a row's address each, once (a list's members grow it as they come).
  size_t rowsOfKind[3] = {};
  for (const PropertyRow& row : recipients_) {
    if (std::optional<RecipientKind> kind = kindOf(longOf(row, PR_RECIPIENT_TYPE).value_or(MAPI_TO))) {
      ++rowsOfKind[static_cast<size_t>(*kind)];
    }
  }
  for (size_t k = 0; k < 3; ++k) written[k].reserve(rowsOfKind[k]);
  composed.recipients.reserve(recipients_.size());
  const auto add = [&](std::string_view name, std::string_view address, RecipientKind kind) {
    if (!written[static_cast<size_t>(kind)].insert(FoldCase(address)).second) return;
    composed.recipients.push_back({std::string(name), std::string(address), kind});
  };
  for (const PropertyRow& row : recipients_) {
    std::optional<RecipientKind> kind = kindOf(longOf(row, PR_RECIPIENT_TYPE).value_or(MAPI_TO));
    if (!kind) continue;
    if (isList(row)) {
      const PropertyValue* entryId = FindValue(row, PR_ENTRYID);
      if (entryId == nullptr || entryId->type() != PT_BINARY) return MAPI_E_INVALID_PARAMETER;
      const std::string_view bytes = entryId->bytes();
      // Told apart from the header's addresses as they are expanded.
      for (ExpandedAddress& member : addresses.listMembers(
               {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, written[static_cast<size_t>(*kind)])) {
        if (SameIgnoringCase(member.name, member.address)) member.name.clear();
        composed.recipients.push_back({std::move(member.name), std::move(member.address), *kind});
      }
      continue;
    }
    // Views of the row's own texts: a recipient's are copied once, into the composed message.
    std::string converted[4];
    std::string_view address = textIn(row, PR_SMTP_ADDRESS_A, converted[0]);
    const std::string_view type = textIn(row, PR_ADDRTYPE_A, converted[1]);
    if (address.empty() && SameIgnoringCase(type, "SMTP")) address = textIn(row, PR_EMAIL_ADDRESS_A, converted[2]);
    if (address.empty() && SameIgnoringCase(type, "EX")) {
      converted[0] = addresses.exchangeAddress(textOf(row, PR_EMAIL_ADDRESS_A)).value_or("");
      address = converted[0];
    }
    if (address.empty()) {
      std::fprintf(stderr, "mapi32: the recipient \"%s\" has no internet address\n",
                   textOf(row, PR_DISPLAY_NAME_A).c_str());
      return MAPI_E_INVALID_PARAMETER;
    }
    // A one-off typed as a bare address has that address as its name too: it is written alone.
    std::string_view name = textIn(row, PR_DISPLAY_NAME_A, converted[3]);
    if (SameIgnoringCase(name, address)) name = {};
    add(name, address, *kind);
  }
  for (const KeptAttachment& held : attachments_) {
    std::string name = textOf(held.values, PR_ATTACH_FILENAME_A);
    if (name.empty()) name = textOf(held.values, PR_DISPLAY_NAME_A);
    // A write the data file held and could not pass on later (an I/O error,
    // a file size limit) is a hole in the data: such a mail is not written.
    // Its writer may not have asked (a stream's Commit goes unread).
    const HRESULT held_data = held.data->flush();
    if (held_data < 0) {
      std::fprintf(stderr, "mapi32: the data of the attachment \"%s\" could not be written in full\n", name.c_str());
      return held_data;
    }
    composed.attachments.push_back({std::move(name), std::string(), held.data->size(), held.data->fd()});
  }
  return S_OK;
}

HRESULT Message::SubmitMessage(ULONG) {
  if (submitted_) return MAPI_E_SUBMITTED;
  ComposedMessage composed;
  try {
    HRESULT made = compose(composed);
    if (made < 0) return made;
    if (composed.recipients.empty()) return MAPI_E_NO_RECIPIENTS;
    SubmitOptions options;
    options.send = store_->profile.send;
    options.timeLimit = std::chrono::seconds(store_->profile.sendTimeoutSeconds);
    options.keepInSent = FindValue(bag_.values(), PR_SENTMAIL_ENTRYID) != nullptr;
    options.flushCommand = QueueFlushCommand(store_->profile.name);
    options.profile = store_->profile.name;
    SubmitReport report;
    HRESULT submitted = StoreResult(::postern::provider::SubmitMessage(messageStore(), composed, options, report));
    if (submitted < 0) return submitted;
    ReportSubmitOutcome(report, composed.recipients.size());
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  // The message is in the store now: its data files and any saved copy are done with.
  submitted_ = true;
  attachments_.clear();
  forgetSavedCopy();
  return S_OK;
}

HRESULT Message::saveForCompose() {
  if (submitted_) return MAPI_E_SUBMITTED;
  ComposedMessage composed;
  std::string draftPath;
  StoreStatus saved;
  try {
    HRESULT made = compose(composed);
    if (made < 0) return made;
    saved = SaveDraft(messageStore(), composed, store_->profile.compose, draftPath);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  if (!draftPath.empty()) {
    if (draftPath != savedPath_) forgetSavedCopy();
    savedPath_ = draftPath;
    folder_ = StoreFolder::Drafts;
  }
  return StoreResult(saved);
}

HRESULT Message::SaveChanges(ULONG) {
  if (submitted_) return MAPI_E_SUBMITTED;
  if (folder_ == StoreFolder::Outbox) return S_OK;
  try {
    ComposedMessage composed;
    HRESULT made = compose(composed);
    if (made < 0) return made;
    std::string path;
    const unsigned flags = folder_ == StoreFolder::Drafts ? kFlagDraft : kFlagNone;
    HRESULT delivered = StoreResult(messageStore().deliver(folder_, composed, flags, path));
    if (delivered < 0) return delivered;
    forgetSavedCopy();
    savedPath_ = std::move(path);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

void Message::forgetSavedCopy() {
  if (!savedPath_.empty()) messageStore().remove(savedPath_);
  savedPath_.clear();
}

}  // namespace postern::provider
