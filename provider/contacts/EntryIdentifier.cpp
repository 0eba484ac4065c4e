/*
 * Builds and takes apart the binary identifiers of address book entries, and turns them into
 * hexadecimal text and back. The makers share writeHeader, which lays down a fixed header before
 * the key; DecodeEntryId checks that header and returns what follows it. One-off identifiers use
 * the same layout, with name and address packed into the key, so their decoder runs DecodeEntryId
 * first and then splits the key.
 */
#include "provider/contacts/EntryIdentifier.h"

#include <algorithm>

namespace postern::provider {
namespace {

constexpr uint8_t kAddressBookUid[16] = {0x70, 0x6f, 0x73, 0x74, 0x65, 0x72, 0x6e, 0x2d,
                                         0x76, 0x63, 0x61, 0x72, 0x64, 0x2d, 0x61, 0x62};
constexpr uint8_t kVersion = 1;
// 4 + 16 + 2 = 22 bytes: flags at 0 to 3, UID at 4 to 19, version at 20 and kind at 21.
// DecodeEntryId reads these offsets as plain numbers, so a change of layout must reach it too.
constexpr size_t kHeaderSize = 4 + sizeof kAddressBookUid + 2;

// The identifier's bytes up to its key, written over `bytes`.
void writeHeader(EntryIdKind kind, std::string& bytes) {
  // assign discards the old contents, so the header must be written before the key is appended.
  bytes.assign(4, '\0');
  bytes.append(reinterpret_cast<const char*>(kAddressBookUid), sizeof kAddressBookUid);
  bytes += static_cast<char>(kVersion);
  bytes += static_cast<char>(kind);
}

}  // namespace

std::vector<uint8_t> MakeEntryId(EntryIdKind kind, std::string_view key) {
  // Built as text: GCC 12 warns wrongly of overflows when a vector is built in pieces.
  std::string bytes;
  writeHeader(kind, bytes);
  bytes.append(key);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::optional<DecodedEntryId> DecodeEntryId(std::span<const uint8_t> bytes) {
  // Keeps the fixed offsets below in range. Exactly 22 bytes pass and give an empty key.
  if (bytes.size() < kHeaderSize) return std::nullopt;
  if (!std::equal(std::begin(kAddressBookUid), std::end(kAddressBookUid), bytes.begin() + 4)) return std::nullopt;
  if (bytes[20] != kVersion) return std::nullopt;
  const auto kind = static_cast<EntryIdKind>(bytes[21]);
  // The cast accepts any byte, so the kind has to be compared with the known ones.
  if (kind != EntryIdKind::Contact && kind != EntryIdKind::Group && kind != EntryIdKind::OneOff &&
      kind != EntryIdKind::Root) {
    return std::nullopt;
  }
  return DecodedEntryId{kind, std::string(bytes.begin() + kHeaderSize, bytes.end())};
}

std::vector<uint8_t> MakeOneOffEntryId(const OneOffRecipient& recipient) {
  std::string bytes;
  WriteOneOffEntryId(recipient.name, recipient.address, bytes);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void WriteOneOffEntryId(std::string_view name, std::string_view address, std::string& bytes) {
  writeHeader(EntryIdKind::OneOff, bytes);
  bytes.append(name);
  // The NUL marks where the name ends, so the name itself must hold none. "Ann" and "a@b" take 22
  // + 3 + 1 + 3 = 29 bytes.
  bytes += '\0';
  bytes.append(address);
}

std::optional<OneOffRecipient> DecodeOneOffEntryId(std::span<const uint8_t> bytes) {
  std::optional<DecodedEntryId> decoded = DecodeEntryId(bytes);
  if (!decoded || decoded->kind != EntryIdKind::OneOff) return std::nullopt;
  const size_t separator = decoded->key.find('\0');
  if (separator == std::string::npos) return std::nullopt;
  return OneOffRecipient{decoded->key.substr(0, separator), decoded->key.substr(separator + 1)};
}

std::string HexText(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// Takes digits of either case: "4F" is 4 * 16 + 15 = 79. Empty text gives an empty vector, while
// an odd length or a character that is no hex digit gives none.
std::optional<std::vector<uint8_t>> FromHexText(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

}  // namespace postern::provider
