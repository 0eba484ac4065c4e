// The contacts of one profile: the cards of a .vcf file, or of every .vcf file
// of a folder, read once. A card is a contact (FN, NICKNAME, EMAIL, UID and, for
// an Exchange-style entry, X-LEGACYDN) or a group whose members name other cards
// (by UID) or plain addresses, in the order of the file.
//
// Every entry has an entry identifier of its own (entryIdOf), stable for as long
// as the files do not change: it names the card by its UID, or by its position
// when it has none.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace postern::provider {

using EntryId = std::vector<uint8_t>;

enum class EntryKind { Contact, Group };

struct GroupMember {
  // The index of the member card in ContactBook::entries(), or none for a
  // plain address (MEMBER:mailto:).
  std::optional<size_t> entry;
  std::string name;     // a plain address's display name: its own or the address
  std::string address;  // a plain address
};

struct ContactEntry {
  EntryKind kind = EntryKind::Contact;
  std::string uid;   // without any "urn:uuid:" prefix; may be empty
  std::string name;  // FN (UTF-8)
  std::vector<std::string> nicknames;
  std::string address;               // the EMAIL with TYPE=pref, else the first; may be empty
  std::string legacyDn;              // X-LEGACYDN; not empty for an Exchange-style entry
  std::vector<GroupMember> members;  // groups only, in file order
  uint32_t sourceFile = 0;           // the card's file (ContactBook::sourceOf), for messages
  uint32_t sourceLine = 0;           // the line of its BEGIN

  bool isExchange() const { return !legacyDn.empty(); }
  // Whether mail can go to it: a group, or a contact with an address.
  bool isAddressable() const { return kind == EntryKind::Group || !address.empty() || isExchange(); }
};

// One leaf of a group's expansion: a person's display name and SMTP address.
struct ExpandedAddress {
  std::string name;
  std::string address;
};

// What a text resolves to.
struct NameMatch {
  enum class Outcome { Entry, OneOff, Ambiguous, Unresolved };
  Outcome outcome = Outcome::Unresolved;
  std::vector<size_t> entries;  // the match (Entry) or the candidates (Ambiguous)
  std::string oneOffName;       // OneOff: display name and address
  std::string oneOffAddress;
};

class ContactBook {
 public:
  ContactBook() = default;

  // Reads `path`: a .vcf file, or a folder whose *.vcf files are read in name
  // order. A missing path gives an empty book. Malformed cards are passed over
  // with a warning naming the file and line on `warnings`; the rest is read.
  static ContactBook Load(const std::string& path, std::ostream& warnings);
  // Load in its steps: the files of `path` in the order they are read, then
  // the book of those files, `read` (when given) told each file's text as
  // it is read; a file that cannot be read is passed over with a warning.
  static std::vector<std::string> FilesOf(const std::string& path, std::ostream& warnings);
  using FileRead = std::function<void(const std::string& file, std::string_view text)>;
  static ContactBook LoadFiles(std::vector<std::string> files, std::ostream& warnings, const FileRead& read = {});
  // The whole text of one file as LoadFiles reads it; none (and a warning) when it cannot be read.
  static std::optional<std::string> ReadText(const std::string& file, std::ostream& warnings);
  // The cards of one file's text; `fileName` names it in warnings.
  static ContactBook Parse(std::string_view text, const std::string& fileName, std::ostream& warnings);

  const std::vector<ContactEntry>& entries() const { return entries_; }
  const ContactEntry* entry(size_t index) const { return index < entries_.size() ? &entries_[index] : nullptr; }

  // "file:line" of an entry's card, for messages.
  std::string sourceOf(size_t index) const;

  EntryId entryIdOf(size_t index) const;
  // The index of the entry an identifier of entryIdOf names, if any.
  std::optional<size_t> find(std::span<const uint8_t> entryId) const;

  // ResolveName's rules. A text with '@' is an address as written: an RFC 5322
  // mailbox resolves to the contact with exactly that address (without regard
  // to case), else to a one-off; any other text with '@' matches nothing.
  // Other text, in its matching form (MatchText.h), matches an entry whose
  // name, a nickname, address or Exchange DN it equals (exact), or, only when
  // no entry matches so, whose name or nickname has a word it begins, or
  // whose name, a nickname, address (so its local part) or DN it begins
  // (prefix). Entries that mail cannot go to are not matched. Each text is a
  // lookup in the book's index, not a pass over the book.
  NameMatch resolve(std::string_view text) const;

  // The addresses a group stands for, through nested groups, each group taken
  // once (so cycles end) and each address once, in the order of the files. A
  // contact gives its own address, a one-off identifier its address; an entry
  // without an SMTP address, or an unknown identifier, gives nothing.
  std::vector<ExpandedAddress> expandToAddresses(size_t index) const;
  std::vector<ExpandedAddress> expandToAddresses(std::span<const uint8_t> entryId) const;
  // The same, leaving out the addresses in `seen` (as FoldCase gives them) and
  // adding those it gives, so that a caller's own set tells all apart at once.
  std::vector<ExpandedAddress> expandToAddresses(size_t index, std::unordered_set<std::string>& seen) const;
  std::vector<ExpandedAddress> expandToAddresses(std::span<const uint8_t> entryId,
                                                 std::unordered_set<std::string>& seen) const;

 private:
  struct PendingMember {
    size_t group;
    size_t position;  // in the group's members
    std::string uid;
  };

  // A place in forms_ (or keyTexts_) where a key's text begins (it ends at
  // the next NUL), and its entry; in index_, the entry's top bit marks a whole
  // form (an exact match counts), the others begin at a word of a name or
  // nickname.
  struct IndexKey {
    uint32_t offset;
    uint32_t entry;
  };
  static constexpr uint32_t kWholeForm = 0x80000000u;

  void addCards(std::string_view text, std::string fileName, std::ostream& warnings);
  void link(std::ostream& warnings);
  void buildIndex();
  std::string_view keyText(const IndexKey& key) const;
  // Entries sorted in `keys` by the NUL-ended texts of `texts` they point at.
  static void SortKeys(std::vector<IndexKey>& keys, const std::string& texts);
  std::string keyOf(size_t index) const;
  std::optional<size_t> findKey(const std::string& key) const;

  std::vector<ContactEntry> entries_;
  std::vector<PendingMember> pending_;  // members named by UID, linked once every file is read
  std::vector<std::string> files_;      // the names of the files read, for sourceOf
  std::string keyTexts_;                // each entry's keyOf, each ended by a NUL
  std::vector<IndexKey> keys_;          // into keyTexts_, sorted by key, then by entry
  std::string forms_;                   // the matching forms, each ended by a NUL
  std::vector<IndexKey> index_;         // into forms_, sorted by keyText
};

}  // namespace postern::provider
