// The entry identifiers the address book hands out: MAPI's four flag bytes, the
// address book's own 16-byte UID, a version, a kind and the kind's key. A
// contact or group is named by a key of its ContactBook; a one-off recipient
// carries its display name and address in the identifier itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace postern::provider {

enum class EntryIdKind : uint8_t { Contact = 'C', Group = 'G', OneOff = 'O', Root = 'R' };

struct DecodedEntryId {
  EntryIdKind kind;
  std::string key;
};

std::vector<uint8_t> MakeEntryId(EntryIdKind kind, std::string_view key);
// None for bytes that are not an identifier of this address book.
std::optional<DecodedEntryId> DecodeEntryId(std::span<const uint8_t> bytes);

struct OneOffRecipient {
  std::string name;
  std::string address;  // SMTP
};
std::vector<uint8_t> MakeOneOffEntryId(const OneOffRecipient& recipient);
// The same bytes written over `bytes`, whose room is so reused from one to the next.
void WriteOneOffEntryId(std::string_view name, std::string_view address, std::string& bytes);
std::optional<OneOffRecipient> DecodeOneOffEntryId(std::span<const uint8_t> bytes);

// Lower-case hexadecimal text of identifiers, as the dialog protocol carries them.
std::string HexText(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> FromHexText(std::string_view text);

}  // namespace postern::provider
