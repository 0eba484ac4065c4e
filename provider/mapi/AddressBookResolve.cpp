// IAddrBook::ResolveName: each entry with a display name and no entry ID is
// matched against the contacts (ContactBook::resolve); names that match none
// or several go to the resolve dialog when MAPI_DIALOG asks for it and the
// address book may show dialogs.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "mapi/Flags.h"
#include "provider/base/StatusFile.h"
#include "provider/contacts/EntryIdentifier.h"
#include "provider/mapi/AddressBookObject.h"
#include "provider/mapi/AddressBookRows.h"

namespace postern::provider {
namespace {

// The resolve dialog's title: ResolveName is given none.
constexpr char kResolveCaption[] = "Check Names";

struct Pending {
  ULONG index;  // in the list
  // A view of the entry's own narrow name, valid until its values are
  // replaced; a wide name's UTF-8, or a copy for the status lines written
  // after that, is held in `owned`.
  std::string_view name;
  std::unique_ptr<std::string> owned;
  std::optional<LONG> recipientType;
  NameMatch match;
  std::optional<PropertyRow> row;  // what the user chose for it in the dialog
  // Whether the name resolves without the user.
  bool matched() const {
    return match.outcome == NameMatch::Outcome::Entry || match.outcome == NameMatch::Outcome::OneOff;
  }
};

// The values of a name that resolved without the user, as views into the book
// or the match. Made only when they are set, so that no copy of them is held.
void FillMatchedValues(const ContactBook& book, const NameMatch& match, EntryValues& out) {
  if (match.outcome == NameMatch::Outcome::Entry) return FillEntryValues(book, match.entries.front(), out);
  FillOneOffValues(match.oneOffName, match.oneOffAddress, out);
}

}  // namespace

HRESULT AddressBook::resolveName(ULONG_PTR uiParam, ULONG flags, LPADRLIST list) {
  const bool reporting = StatusFileNamed();  // asked once, not for each name
  std::vector<Pending> pending;
  pending.reserve(list->cEntries);  // large, and moved whole at every growth otherwise
  for (ULONG i = 0; i < list->cEntries; ++i) {
    const ADRENTRY& entry = list->aEntries[i];
    if (entry.rgPropVals == nullptr || entry.cValues == 0 || EntryValue(entry, PR_ENTRYID) != nullptr) continue;
    std::string_view name;
    std::unique_ptr<std::string> owned;
    const SPropValue* narrow = EntryValue(entry, PR_DISPLAY_NAME_A);
    if (narrow != nullptr && narrow->Value.lpszA != nullptr && !reporting) {
      name = narrow->Value.lpszA;
    } else if (std::optional<std::string> text = EntryText(entry, PR_DISPLAY_NAME_A)) {
      owned = std::make_unique<std::string>(std::move(*text));
      name = *owned;
    }
    if (name.empty()) continue;
    NameMatch match = book_.resolve(name);
    Pending one{i, name, std::move(owned), std::nullopt, std::move(match), std::nullopt};
    if (const SPropValue* type = EntryValue(entry, PR_RECIPIENT_TYPE)) one.recipientType = type->Value.l;
    pending.push_back(std::move(one));
  }

  const bool choiceNeeded = std::any_of(pending.begin(), pending.end(), [](const Pending& p) { return !p.matched(); });
  if (choiceNeeded && (flags & MAPI_DIALOG) != 0 && dialogsAllowed_) {
    // The candidates are what the names matched; only a name that matched
    // nothing needs the whole book to choose from.
    std::vector<size_t> matched;
    bool unmatched = false;
    for (const Pending& one : pending) {
      if (one.matched()) continue;
      matched.insert(matched.end(), one.match.entries.begin(), one.match.entries.end());
      unmatched = unmatched || one.match.entries.empty();
    }
    DialogRequest request{"resolve",
                          static_cast<uint64_t>(uiParam),
                          kResolveCaption,
                          0,
                          {},
                          unmatched ? CandidatesOf(book_) : CandidatesOf(book_, std::move(matched))};
    std::vector<std::vector<Pending*>> asked;  // per well, the names it asks about
    for (Pending& one : pending) {
      if (one.matched()) continue;
      const std::string kind = WellKindOf(one.recipientType.value_or(MAPI_TO));
      auto well =
          std::find_if(request.wells.begin(), request.wells.end(), [&](const DialogWell& w) { return w.kind == kind; });
      if (well == request.wells.end()) {
        request.wells.push_back({kind, {}, {}});
        asked.emplace_back();
        well = request.wells.end() - 1;
      }
      DialogRecipient name;
      name.name = std::string(one.name);
      name.matches.emplace();
      for (size_t index : one.match.entries) name.matches->push_back(HexText(book_.entryIdOf(index)));
      well->recipients.push_back(std::move(name));
      asked[well - request.wells.begin()].push_back(&one);
    }
    std::optional<std::vector<AnsweredWell>> answer = runDialog(request);
    if (!answer) return MAPI_E_USER_CANCEL;  // the list stays as it was
    std::vector<std::pair<Pending*, PropertyRow>> chosen;
    for (size_t w = 0; w < answer->size(); ++w) {
      for (size_t r = 0; r < (*answer)[w].recipients.size(); ++r) {
        std::optional<PropertyRow> row = rowOfAnswer((*answer)[w].recipients[r], {});
        if (!row) return MAPI_E_USER_CANCEL;
        chosen.emplace_back(asked[w][r], std::move(*row));
      }
    }
    for (auto& [one, row] : chosen) one->row = std::move(row);
  }

  bool ambiguous = false;
  bool unresolved = false;
  EntryValues matched;  // its identifier's room used again for each name
  for (Pending& one : pending) {
    if (!one.matched() && !one.row) {
      const bool several = one.match.outcome == NameMatch::Outcome::Ambiguous;
      (several ? ambiguous : unresolved) = true;
      // The broker's answer names no recipient; its client learns which.
      if (reporting) AppendStatusLine(several ? "ambiguous" : "unresolved", 0, one.name);
      continue;
    }
    ADRENTRY& entry = list->aEntries[one.index];
    SCODE set = S_OK;
    if (one.matched()) {
      FillMatchedValues(book_, one.match, matched);
      set = SetEntryValues(entry, matched, one.recipientType);
    } else {
      set = SetEntryValues(entry, std::move(*one.row), one.recipientType);
    }
    if (set != S_OK) return set;
    // The broker's answer carries bare addresses; its client learns the names.
    if (reporting) ReportResolvedEntry(book_, one.name, entry);
  }
  if (ambiguous) return MAPI_E_AMBIGUOUS_RECIP;
  if (unresolved) return MAPI_E_UNRESOLVED;
  return S_OK;
}

}  // namespace postern::provider
