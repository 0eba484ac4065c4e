/*
 * Reads vCards into a list of entries and answers lookups on it: by typed name or address, by
 * entry identifier, and from a group to its addresses. addCards appends entries and notes in
 * pending_ the group members that are named by UID; link then sorts the UID keys, ties those
 * members to their entries and builds the name index. So link has to run after the last card is
 * added and before any lookup. Entries refer to each other by position in entries_, and both
 * sorted key lists hold offsets into one long text each, so neither the order of the entries nor
 * those texts may change without linking again.
 */
#include "provider/contacts/ContactBook.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "provider/base/Utf8Text.h"
#include "provider/contacts/EntryIdentifier.h"
#include "provider/contacts/MatchText.h"
#include "provider/contacts/VCardReader.h"
#include "provider/mime/Mailbox.h"
#include "text/Utf.h"

namespace postern::provider {
namespace {

// Only `text` is folded, so `prefix` must be given in lower case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && FoldCase(text.substr(0, prefix.size())) == prefix;
}

std::string WithoutUrnUuid(std::string_view uid) {
  uid = Trim(uid);
  // A card's UID and a group's MEMBER both come through here, so "URN:UUID:ab12" and "ab12" end up
  // as the same UID.
  if (StartsWithIgnoringCase(uid, "urn:uuid:")) uid.remove_prefix(9);
  return WithoutControls(uid);  // it goes into warnings
}

// How much an EMAIL is preferred: 4.0's PREF=1..100, 3.0's TYPE=pref as 1, none last.
int Preference(const VCardProperty& email) {
  if (const std::vector<std::string>* pref = email.parameter("PREF"); pref && !pref->empty()) {
    try {
      // A PREF outside the range is pulled into it, so 0 counts as 1. One that is no number makes
      // stoi throw, and TYPE decides instead.
      return std::clamp(std::stoi(pref->front()), 1, 100);
    } catch (const std::exception&) {
    }
  }
  return email.hasParameterValue("TYPE", "pref") ? 1 : 101;
}

// "%40" and the like of a mailto: URI.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  const auto digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits are checked first because stoi would also accept a sign or a space. An
    // incomplete escape stays as it is: "50%" remains "50%".
    if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) && digit(text[i + 2])) {
      decoded += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// A card made into an entry, or why it cannot be one.
struct CardEntry {
  ContactEntry entry;
  std::vector<std::string> memberUids;  // aligned with entry.members; empty for a plain address
  std::string error;
  std::string warning;  // of something left out, the card kept
};

// The display name of a card without FN: N's parts in reading order.
std::string NameFromN(const VCard& card) {
  const VCardProperty* n = card.first("N");
  if (n == nullptr) return {};
  std::vector<std::string> parts = SplitText(n->value, ';');  // family;given;additional;prefix;suffix
  // Fills up a short N with empty parts so that every index below exists. "Berg;Anna;;Dr.;" is
  // read in the order 3, 1, 2, 0, 4 and gives "Dr. Anna Berg".
  parts.resize(5);
  std::string name;
  for (size_t index : {3, 1, 2, 0, 4}) {
    const std::string_view part = Trim(parts[index]);
    if (part.empty()) continue;
    if (!name.empty()) name += ' ';
    name += part;
  }
  return name;
}

void AddMember(CardEntry& made, std::string_view value) {
  value = Trim(value);
  std::string name;
  if (StartsWithIgnoringCase(value, "urn:uuid:")) {
    // An empty member holds the place, and link sets its entry once all cards are known. Each
    // branch that adds a member adds a UID too, empty or not, which keeps the two lists aligned.
    made.entry.members.push_back({});
    made.memberUids.push_back(WithoutUrnUuid(value));
    return;
  }
  std::string plain = std::string(value);
  if (StartsWithIgnoringCase(value, "mailto:")) {
    plain = PercentDecoded(value.substr(7));
    // What follows '?' in a mailto: URI is header fields, not address. An encoded '?' has been
    // decoded by now and ends the address as well.
    plain = plain.substr(0, plain.find('?'));
  }
  if (std::optional<std::string> address = ParseMailbox(plain, &name)) {
    // A member without a display name goes by its address.
    made.entry.members.push_back({std::nullopt, WithoutControls(name.empty() ? *address : name), *address});
    made.memberUids.push_back({});
  } else if (value.find(':') == std::string_view::npos && !value.empty()) {
    made.entry.members.push_back({});  // a UID written without its urn:uuid:
    made.memberUids.push_back(WithoutControls(value));
  }
  // Other URIs (tel:, sip:, …) name no mail recipient.
}

CardEntry EntryOfCard(const VCard& card) {
  CardEntry made;
  ContactEntry& entry = made.entry;
  entry.sourceLine = static_cast<uint32_t>(card.line);
  const VCardProperty* bestEmail = nullptr;
  for (const VCardProperty& property : card.properties) {
    // The first FN that is not empty wins; UID and X-LEGACYDN follow the same rule, while
    // nicknames add up over all NICKNAME lines.
    if (property.name == "FN" && entry.name.empty()) {
      entry.name = std::string(Trim(UnescapeText(property.value)));
    } else if (property.name == "NICKNAME") {
      for (std::string& nickname : SplitText(property.value, ',')) {
        if (!Trim(nickname).empty()) entry.nicknames.emplace_back(Trim(nickname));
      }
    } else if (property.name == "EMAIL") {
      if (Trim(property.value).empty()) continue;
      // The strict comparison keeps the earlier of two equally preferred addresses. With PREF=50,
      // TYPE=pref and no preference at all the ranks are 50, 1 and 101, so the second is taken.
      if (bestEmail == nullptr || Preference(property) < Preference(*bestEmail)) bestEmail = &property;
    } else if (property.name == "UID" && entry.uid.empty()) {
      entry.uid = WithoutUrnUuid(UnescapeText(property.value));
    } else if (property.name == "X-LEGACYDN" && entry.legacyDn.empty()) {
      entry.legacyDn = std::string(Trim(UnescapeText(property.value)));
    } else if (property.name == "KIND" || property.name == "X-ADDRESSBOOKSERVER-KIND") {
      if (FoldCase(Trim(UnescapeText(property.value))) == "group") entry.kind = EntryKind::Group;
    }
  }
  if (bestEmail != nullptr) {
    std::string address(Trim(UnescapeText(bestEmail->value)));
    if (StartsWithIgnoringCase(address, "mailto:")) address.erase(0, 7);
    entry.address = address;
  }
  // Members take a second pass because KIND may stand after the MEMBER lines, and only a group's
  // members are read.
  if (entry.kind == EntryKind::Group) {
    for (const VCardProperty& property : card.properties) {
      if (property.name == "MEMBER" || property.name == "X-ADDRESSBOOKSERVER-MEMBER") AddMember(made, property.value);
    }
  }
  // The name falls back from FN to N, then to the first nickname, and last to the address. That
  // last step comes after the address check, so a rejected address does not return as the name.
  if (entry.name.empty()) entry.name = NameFromN(card);
  if (entry.name.empty() && !entry.nicknames.empty()) entry.name = entry.nicknames.front();
  // An address that is not one (a line break, a second address, a stray '>')
  // would become whatever it spells in a header: the card has no address.
  if (!entry.address.empty() && !IsAddressSpec(entry.address)) {
    made.warning = "EMAIL " + WithoutControls(entry.address) + " is not a mail address; the card has none";
    entry.address.clear();
  }
  if (entry.name.empty()) entry.name = entry.address;
  entry.name = WithoutControls(entry.name);
  entry.legacyDn = WithoutControls(entry.legacyDn);
  for (std::string& nickname : entry.nicknames) nickname = WithoutControls(nickname);

  // The pointers lead into `made`, which must not grow or move until the check is done. One
  // ill-formed text is enough to reject the whole card.
  std::vector<const std::string*> texts = {&entry.name, &entry.uid, &entry.address, &entry.legacyDn};
  for (const std::string& nickname : entry.nicknames) texts.push_back(&nickname);
  for (const GroupMember& member : entry.members) texts.push_back(&member.address);
  for (const std::string& uid : made.memberUids) texts.push_back(&uid);
  for (const std::string* text : texts) {
    if (!postern::text::IsWellFormedUtf8(*text))
      made.error = "text that is not UTF-8 (a CHARSET parameter names another)";
  }
  return made;
}

// Read into one block of the file's size: a large book is held once while it
// is read, not in the doubling buffers of a stream and again as their copy.
std::string ReadWholeFile(const std::filesystem::path& path, std::ostream& warnings, bool& ok) {
  // Opened at its end, so that tellg gives the size.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  std::string content;
  const std::streamoff size = file.is_open() ? static_cast<std::streamoff>(file.tellg()) : -1;
  if (size >= 0) {
    file.seekg(0);
    content.resize(static_cast<size_t>(size));
    file.read(content.data(), size);
    // The file may have become shorter since its size was taken; only the bytes really read are
    // kept. Such a short read sets the end and fail bits but not bad, which is why bad() alone
    // decides.
    content.resize(static_cast<size_t>(file.gcount()));
    ok = !file.bad();
  } else if (file.is_open()) {
    // Not seekable (a pipe): as a stream.
    file.clear();
    std::ostringstream stream;
    stream << file.rdbuf();
    content = stream.str();
    ok = !file.bad();
  }
  if (!file.is_open() || !ok) warnings << path.string() << ": cannot read the contacts file\n";
  ok = file.is_open() && ok;
  return content;
}

// Counts matches that do not overlap. The result only sets how much room to reserve, so a wrong
// count costs memory or time but loses no card.
size_t Occurrences(std::string_view text, std::string_view what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

bool IsVCardFile(const std::filesystem::directory_entry& entry) {
  // Hidden files are left out, and the extension may be in any case ("a.VCF"). A file whose type
  // cannot be determined counts as not regular.
  const std::string name = entry.path().filename().string();
  std::error_code ignored;
  return !name.empty() && name[0] != '.' && FoldCase(entry.path().extension().string()) == ".vcf" &&
         entry.is_regular_file(ignored);
}

}  // namespace

ContactBook ContactBook::Load(const std::string& path, std::ostream& warnings) {
  return LoadFiles(FilesOf(path, warnings), warnings);
}

std::vector<std::string> ContactBook::FilesOf(const std::string& path, std::ostream& warnings) {
  std::vector<std::string> files;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // Tested before the error, since a missing path can set that too. No contacts at the path is not
  // worth a warning: the book is just empty.
  if (path.empty() || status.type() == std::filesystem::file_type::not_found) return files;
  if (error) {
    warnings << path << ": cannot read the contacts: " << error.message() << "\n";
    return files;
  }
  // Names as plain strings: a filesystem::path keeps each of its components
  // besides, several times the name's size for each of 100,000 files.
  if (std::filesystem::is_directory(status)) {
    // The error_code forms do not throw. If the listing breaks off, the names found so far are
    // still used, after a warning.
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      if (IsVCardFile(*it)) files.push_back(it->path().string());
    }
    if (error) warnings << path << ": cannot list the contacts folder: " << error.message() << "\n";
    // A folder is listed in no particular order. Sorting fixes the order of the entries, on which
    // it depends which of two cards with one UID is found and what the keys of cards without a UID
    // are.
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  return files;
}

ContactBook ContactBook::LoadFiles(std::vector<std::string> files, std::ostream& warnings, const FileRead& read) {
  ContactBook book;
  // Room for every entry at once: a vector that doubles holds its old and its
  // new block together, the size of the book's entries and half again. A
  // folder has a card a file as a rule; a file, one BEGIN a card.
  if (files.size() > 1) book.entries_.reserve(files.size());
  for (std::string& file : files) {
    bool ok = false;
    const std::string text = ReadWholeFile(file, warnings, ok);
    if (files.size() == 1) book.entries_.reserve(Occurrences(text, "BEGIN:VCARD"));
    // An unreadable file has been warned about and is passed over; the others still load.
    if (!ok) continue;
    if (read) read(file, text);
    // The name is moved into the book here, so `read` has to be called with it first.
    book.addCards(text, std::move(file), warnings);
  }
  // Linked once, after the last file, so that a group can name a card from a file read later.
  book.link(warnings);
  return book;
}

std::optional<std::string> ContactBook::ReadText(const std::string& file, std::ostream& warnings) {
  bool ok = false;
  std::string text = ReadWholeFile(file, warnings, ok);
  // None means the file could not be read; an empty file gives an empty string.
  if (!ok) return std::nullopt;
  return text;
}

ContactBook ContactBook::Parse(std::string_view text, const std::string& fileName, std::ostream& warnings) {
  ContactBook book;
  book.addCards(text, fileName, warnings);
  book.link(warnings);
  return book;
}

void ContactBook::buildIndex() {
  forms_.clear();
  index_.clear();
  // Adds one text to forms_ and its keys to index_. A whole form gets a key marked with
  // kWholeForm, and with `words` each later word gets an unmarked key into the same text. For a
  // form "anna berg" with words at 0 and 5 the keys read "anna berg" and "berg", without storing
  // "berg" twice.
  const auto add = [&](const std::string& text, uint32_t entry, bool words) {
    if (text.empty()) return;
    const std::string form = MatchForm(text);
    const auto offset = static_cast<uint32_t>(forms_.size());
    // The offset is taken before the form is appended. The '\0' after it is what ends the text of
    // every key that points into it.
    forms_ += form;
    forms_ += '\0';
    index_.push_back({offset, entry | kWholeForm});
    if (!words) return;
    for (size_t start : WordStarts(form)) {
      if (start > 0) index_.push_back({offset + static_cast<uint32_t>(start), entry});
    }
  };
  for (size_t i = 0; i < entries_.size(); ++i) {
    const ContactEntry& entry = entries_[i];
    // Entries that are not addressable get no keys, so resolve never returns them.
    if (!entry.isAddressable()) continue;
    const auto index = static_cast<uint32_t>(i);
    add(entry.name, index, true);
    for (const std::string& nickname : entry.nicknames) add(nickname, index, true);
    add(entry.address, index, false);
    add(entry.legacyDn, index, false);
  }
  // Sorted only when forms_ is complete. Keys hold offsets rather than pointers, so the growth of
  // forms_ meanwhile did them no harm.
  SortKeys(index_, forms_);
  index_.shrink_to_fit();
  forms_.shrink_to_fit();
}

std::string_view ContactBook::keyText(const IndexKey& key) const {
  // Reads up to the next '\0', so the key of a middle word runs on to the end of the whole form.
  // The view points into forms_ and lasts only until that changes.
  return std::string_view(forms_.data() + key.offset);
}

void ContactBook::addCards(std::string_view text, std::string name, std::ostream& warnings) {
  const auto file = static_cast<uint32_t>(files_.size());
  files_.push_back(std::move(name));
  // Refers to the element in files_, as `name` has been moved from. It stays valid because no file
  // is added while the cards are read.
  const std::string& fileName = files_.back();
  ForEachVCard(text, fileName, warnings, [&](VCard&& card) {
    CardEntry made = EntryOfCard(card);
    const std::string source = fileName + ":" + std::to_string(card.line);
    if (!made.error.empty()) {
      warnings << source << ": a card passed over: " << made.error << "\n";
      // Returns before anything is stored, so a rejected card leaves no gap in the positions and
      // no pending member.
      return;
    }
    if (!made.warning.empty()) warnings << source << ": " << made.warning << "\n";
    // The position this entry is about to take; the pending members need it before the entry is
    // pushed.
    const size_t index = entries_.size();
    for (size_t position = 0; position < made.memberUids.size(); ++position) {
      if (!made.memberUids[position].empty()) pending_.push_back({index, position, made.memberUids[position]});
    }
    made.entry.sourceFile = file;
    entries_.push_back(std::move(made.entry));
  });
}

std::string ContactBook::sourceOf(size_t index) const {
  const ContactEntry& entry = entries_.at(index);
  return files_.at(entry.sourceFile) + ":" + std::to_string(entry.sourceLine);
}

std::string ContactBook::keyOf(size_t index) const {
  const ContactEntry& entry = entries_[index];
  // The prefixes keep the two sorts of key apart: a UID "#3" becomes "u:#3" and cannot meet the
  // card at position 3. A key made from a position names the same card only while the book keeps
  // its order.
  return entry.uid.empty() ? "#" + std::to_string(index) : "u:" + FoldCase(entry.uid);
}

void ContactBook::SortKeys(std::vector<IndexKey>& keys, const std::string& texts) {
  std::sort(keys.begin(), keys.end(), [&texts](const IndexKey& a, const IndexKey& b) {
    const std::string_view left(texts.data() + a.offset), right(texts.data() + b.offset);
    // Equal texts are ordered by entry, so that a search for the first UID key finds the earliest
    // card.
    return left != right ? left < right : a.entry < b.entry;
  });
}

void ContactBook::link(std::ostream& warnings) {
  keyTexts_.clear();
  keys_.clear();
  keys_.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    keys_.push_back({static_cast<uint32_t>(keyTexts_.size()), static_cast<uint32_t>(i)});
    keyTexts_ += keyOf(i);
    keyTexts_ += '\0';
  }
  // Of two cards with one UID, the first (in file order) is the one found.
  SortKeys(keys_, keyTexts_);
  const auto text = [this](const IndexKey& key) { return std::string_view(keyTexts_.data() + key.offset); };
  for (size_t i = 1; i < keys_.size(); ++i) {
    // Equal keys are neighbours after sorting. A "#" key holds the entry's own position and so
    // never repeats; what repeats is a UID.
    if (text(keys_[i]) == text(keys_[i - 1])) {
      warnings << sourceOf(keys_[i].entry) << ": the UID of " << sourceOf(keys_[i - 1].entry)
               << " again; groups and identifiers name the first\n";
    }
  }
  // One flag per member, filled in only for groups that miss someone; an inner list left empty
  // means there is nothing to remove.
  std::vector<std::vector<bool>> unknown(entries_.size());
  for (const PendingMember& member : pending_) {
    // Searches the sorted keys_, so this has to come after SortKeys. The key is built as in keyOf,
    // folded in the same way.
    const std::optional<size_t> found = findKey("u:" + FoldCase(member.uid));
    if (found) {
      entries_[member.group].members[member.position].entry = found;
    } else {
      warnings << sourceOf(member.group) << ": group member urn:uuid:" << member.uid << " is not in the address book\n";
      unknown[member.group].resize(entries_[member.group].members.size());
      unknown[member.group][member.position] = true;
    }
  }
  pending_.clear();
  pending_.shrink_to_fit();
  // Unknown members are removed only after all pending ones are handled, since those are recorded
  // by position. Dropping the first of three at once would shift the third from 2 to 1 and its
  // link would go to the wrong member.
  for (size_t group = 0; group < entries_.size(); ++group) {
    if (unknown[group].empty()) continue;
    std::vector<GroupMember> kept;
    for (size_t position = 0; position < entries_[group].members.size(); ++position) {
      if (!unknown[group][position]) kept.push_back(std::move(entries_[group].members[position]));
    }
    entries_[group].members = std::move(kept);
  }
  buildIndex();
}

EntryId ContactBook::entryIdOf(size_t index) const {
  if (index >= entries_.size()) return {};
  const EntryIdKind kind = entries_[index].kind == EntryKind::Group ? EntryIdKind::Group : EntryIdKind::Contact;
  // The identifier carries the kind and the key from keyOf, the two things find compares.
  return MakeEntryId(kind, keyOf(index));
}

std::optional<size_t> ContactBook::find(std::span<const uint8_t> entryId) const {
  std::optional<DecodedEntryId> decoded = DecodeEntryId(entryId);
  if (!decoded || (decoded->kind != EntryIdKind::Contact && decoded->kind != EntryIdKind::Group)) return std::nullopt;
  const std::optional<size_t> found = findKey(decoded->key);
  // The kind must still agree: an identifier made for a contact does not find a card that has
  // since become a group with the same UID.
  if (!found || (entries_[*found].kind == EntryKind::Group) != (decoded->kind == EntryIdKind::Group)) {
    return std::nullopt;
  }
  return found;
}

std::optional<size_t> ContactBook::findKey(const std::string& key) const {
  const auto text = [this](const IndexKey& item) { return std::string_view(keyTexts_.data() + item.offset); };
  auto found = std::lower_bound(keys_.begin(), keys_.end(), key,
                                [&](const IndexKey& item, const std::string& wanted) { return text(item) < wanted; });
  // lower_bound gives the first key not below the wanted one, which may be a different key or the
  // end. Among cards with the same UID it is the earliest.
  if (found == keys_.end() || text(*found) != key) return std::nullopt;
  return found->entry;
}

NameMatch ContactBook::resolve(std::string_view text) const {
  NameMatch match;
  text = Trim(text);
  if (text.empty()) return match;
  // The keys from the first whose text is not below `form` on are those it begins.
  const auto keysFrom = [this](const std::string& form) {
    return std::lower_bound(index_.begin(), index_.end(), form,
                            [this](const IndexKey& key, const std::string& wanted) { return keyText(key) < wanted; });
  };
  const auto entryOf = [](const IndexKey& key) { return static_cast<size_t>(key.entry & ~kWholeForm); };

  std::string name;
  if (std::optional<std::string> address = ParseMailbox(text, &name)) {
    // The index finds the candidates; the address itself decides, compared
    // without regard to case but with its accents. A book without keys has
    // none to find, and many one-off addresses need not be folded for it.
    std::optional<size_t> first;
    if (!index_.empty()) {
      const std::string form = MatchForm(*address);
      const std::string folded = FoldCase(*address);
      // Keys with one form are neighbours, so the walk ends at the first different text. Several
      // addresses can share a form, as can a name that looks like an address; the folded
      // comparison sorts those out.
      for (auto key = keysFrom(form); key != index_.end() && keyText(*key) == form; ++key) {
        const ContactEntry& entry = entries_[entryOf(*key)];
        if (entry.kind == EntryKind::Contact && FoldCase(entry.address) == folded) {
          // The lowest position wins, so an address held by several contacts resolves to the first
          // card and is not ambiguous.
          first = std::min(first.value_or(entryOf(*key)), entryOf(*key));
        }
      }
    }
    if (first) {
      match.outcome = NameMatch::Outcome::Entry;
      match.entries = {*first};
      return match;
    }
    match.outcome = NameMatch::Outcome::OneOff;
    // The name is settled before the address is moved away, as it may be a copy of it.
    match.oneOffName = name.empty() ? *address : std::move(name);
    match.oneOffAddress = std::move(*address);
    return match;
  }
  // Not a mailbox, yet written as an address ("anna@"): it names no one.
  if (text.find('@') != std::string_view::npos) return match;

  const std::string form = MatchForm(text);
  std::vector<size_t> exact;
  std::vector<size_t> prefix;
  for (auto key = keysFrom(form); key != index_.end() && keyText(*key).starts_with(form); ++key) {
    // Only a whole name, nickname, address or X-LEGACYDN equal to the text is exact; a single
    // matching word counts as a prefix. With "Anna" and "Anna Berg" in the book, "anna" is exact
    // for the first and resolves to it. With "Anna Berg" and "Bergman", "berg" begins a key of
    // each and is ambiguous.
    const bool whole = (key->entry & kWholeForm) != 0;
    (whole && keyText(*key).size() == form.size() ? exact : prefix).push_back(entryOf(*key));
  }
  // Prefix matches count only when nothing matched exactly.
  std::vector<size_t>& found = !exact.empty() ? exact : prefix;
  std::sort(found.begin(), found.end());
  // An entry can be hit through several keys, such as its name and a nickname; counted twice, it
  // would look ambiguous. unique needs the sort before it.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  match.entries = std::move(found);
  match.outcome = match.entries.empty()       ? NameMatch::Outcome::Unresolved
                  : match.entries.size() == 1 ? NameMatch::Outcome::Entry
                                              : NameMatch::Outcome::Ambiguous;
  return match;
}

std::vector<ExpandedAddress> ContactBook::expandToAddresses(size_t index) const {
  // A fresh set, so repeats are dropped within this one expansion only.
  std::unordered_set<std::string> seen;
  return expandToAddresses(index, seen);
}

std::vector<ExpandedAddress> ContactBook::expandToAddresses(size_t index, std::unordered_set<std::string>& seen) const {
  std::vector<ExpandedAddress> addresses;
  if (index >= entries_.size()) return addresses;
  // Room for the group's own members at once; nested groups grow it as they come.
  addresses.reserve(entries_[index].members.size());
  seen.reserve(seen.size() + entries_[index].members.size());
  const auto add = [&](const std::string& name, const std::string& address) {
    // `seen` holds folded addresses and belongs to the caller: passed to several calls, it lists a
    // recipient only the first time. Members without an address are skipped.
    if (!address.empty() && seen.insert(FoldCase(address)).second) addresses.push_back({name, address});
  };
  // A group is entered once at most, so groups that contain each other come to an end. If G1 holds
  // a, G2, c and G2 holds b, G1, the result is a, b, c.
  std::vector<bool> taken(entries_.size(), false);
  // Depth first in file order, with a stack of its own: nesting may be deep.
  struct Position {
    size_t group;
    size_t next;
  };
  std::vector<Position> stack;
  const auto enter = [&](size_t entry) {
    if (entries_[entry].kind == EntryKind::Contact) {
      add(entries_[entry].name, entries_[entry].address);
    } else if (!taken[entry]) {
      taken[entry] = true;
      stack.push_back({entry, 0});
    }
  };
  enter(index);
  while (!stack.empty()) {
    Position& top = stack.back();
    const std::vector<GroupMember>& members = entries_[top.group].members;
    if (top.next >= members.size()) {
      stack.pop_back();
      continue;
    }
    // `next` moves on before enter is called, because enter may push to the stack and leave `top`
    // dangling. `member` lies in entries_ and is not affected.
    const GroupMember& member = members[top.next++];
    if (member.entry) {
      enter(*member.entry);
    } else {
      add(member.name, member.address);
    }
  }
  return addresses;
}

std::vector<ExpandedAddress> ContactBook::expandToAddresses(std::span<const uint8_t> entryId) const {
  // The book is asked first; an identifier it does not know may still be a one-off, which carries
  // its own name and address. Anything else gives an empty list.
  if (std::optional<size_t> index = find(entryId)) return expandToAddresses(*index);
  if (std::optional<OneOffRecipient> oneOff = DecodeOneOffEntryId(entryId)) {
    return {{oneOff->name, oneOff->address}};
  }
  return {};
}

std::vector<ExpandedAddress> ContactBook::expandToAddresses(std::span<const uint8_t> entryId,
                                                            std::unordered_set<std::string>& seen) const {
  if (std::optional<size_t> index = find(entryId)) return expandToAddresses(*index, seen);
  std::vector<ExpandedAddress> addresses = expandToAddresses(entryId);
  // Here the address was not checked against `seen` on the way, so it is done afterwards; the same
  // insert also records it for later calls.
  std::erase_if(addresses, [&](const ExpandedAddress& one) { return !seen.insert(FoldCase(one.address)).second; });
  return addresses;
}

}  // namespace postern::provider
