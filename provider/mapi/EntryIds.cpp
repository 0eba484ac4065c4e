/*
 * Builds the identifiers of a store and its folders as byte strings, and recognises a folder's by
 * building each candidate and comparing.
 */
#include "provider/mapi/EntryIds.h"

namespace postern::provider {
namespace {

constexpr char kProviderUid[16] = {'\x7a', '\x51', '\x0e', '\x9c', '\x2d', '\x44', '\x4b', '\x8f',
                                   '\xa3', '\x61', '\x5c', '\x17', '\xd2', '\x0b', '\x86', '\x3e'};
constexpr char kStoreKind = 1;
constexpr char kFolderKind = 2;

// FolderOfEntryId tries only these, so a folder left out here would get identifiers that are never
// recognised.
constexpr StoreFolder kFolders[] = {StoreFolder::Inbox, StoreFolder::Outbox, StoreFolder::Sent, StoreFolder::Drafts,
                                    StoreFolder::Trash};

std::string prefix(char kind) {
  std::string id(4, '\0');
  id.append(kProviderUid, sizeof kProviderUid);
  id += kind;
  return id;
}

}  // namespace

std::string StoreEntryId(std::string_view profileName) {
  std::string id = prefix(kStoreKind);
  id.append(profileName);
  return id;
}

std::string FolderEntryId(std::string_view profileName, StoreFolder folder) {
  std::string id = prefix(kFolderKind);
  // One byte ahead of the name, so a folder's identifier is 4 + 16 + 1 + 1 = 22 bytes plus the
  // name.
  id += static_cast<char>(folder);
  id.append(profileName);
  return id;
}

std::optional<StoreFolder> FolderOfEntryId(std::string_view entryId, std::string_view profileName) {
  for (StoreFolder folder : kFolders) {
    // The whole string must match, so a store's identifier or one with extra bytes names no
    // folder.
    if (entryId == FolderEntryId(profileName, folder)) return folder;
  }
  return std::nullopt;
}

}  // namespace postern::provider
