// HKEY_CURRENT_USER over the user.reg file. An open key is a record of its path
// and of the hive as the file held it when the key was opened.
#include "platform/registry.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_set>

#include "platform/error.h"
#include "platform/linux/registry_file.h"
#include "platform/linux/wide_text.h"

// What an HKEY points to. The hive is a snapshot shared through the pointer, so later changes to
// the file do not show in a key that is already open.
struct HKEY__ {
  std::u16string path;  // folded, below the hive
  std::shared_ptr<const postern::platform::RegistryHive> hive;
};

namespace postern::platform {
namespace {

// Guards the set and the lifetime of the records in it: a record is read or deleted only while
// this is held.
std::mutex openKeysMutex;
// The set is never freed, so calls made during static destruction still find it.
std::unordered_set<HKEY>& openKeys() {
  static auto* keys = new std::unordered_set<HKEY>();
  return *keys;
}

// The first variable that is set and not empty decides; with none, the path is empty and the hive
// reads as empty.
std::string RegistryFilePath() {
  const char* explicitPath = std::getenv("POSTERN_REGISTRY_FILE");
  if (explicitPath != nullptr && *explicitPath != '\0') return explicitPath;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config != '\0') return std::string(config) + "/postern/user.reg";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.config/postern/user.reg";
  return std::string();
}

// A missing file or a failed read is no error but an empty hive, in which the root still exists.
std::shared_ptr<const RegistryHive> ReadCurrentUserHive() {
  std::string bytes;
  const std::string path = RegistryFilePath();
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream content;
      content << in.rdbuf();
      if (!in.bad()) bytes = content.str();
    }
  }
  return std::make_shared<const RegistryHive>(ParseRegistryFile(bytes, u"HKEY_CURRENT_USER"));
}

// The path and hive a handle stands for; the predefined key reads the file now.
bool Resolve(HKEY key, std::u16string& path, std::shared_ptr<const RegistryHive>& hive) {
  // The predefined key is no record in the set and must never be dereferenced, so it is handled
  // first.
  if (key == HKEY_CURRENT_USER) {
    path.clear();
    hive = ReadCurrentUserHive();
    return true;
  }
  std::lock_guard<std::mutex> lock(openKeysMutex);
  // The handle is looked up by address before it is followed, so a closed or made-up one is
  // refused without touching its memory.
  if (openKeys().count(key) == 0) return false;
  path = key->path;
  hive = key->hive;
  return true;
}

}  // namespace
}  // namespace postern::platform

using namespace postern::platform;

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::u16string path;
  std::shared_ptr<const RegistryHive> hive;
  if (!Resolve(key, path, hive)) return ERROR_INVALID_HANDLE;
  // Opening below an open key reads the file afresh, so the new key may be newer than its parent.
  // For the predefined key Resolve has just done so.
  if (key != HKEY_CURRENT_USER) hive = ReadCurrentUserHive();
  // Folding drops empty components, so the added separator does no harm when the parent is the
  // root or the subkey is empty.
  path = FoldRegistryPath(path + u'\\' + std::u16string(WideView(subKey)));
  if (!hive->hasKey(path)) return ERROR_FILE_NOT_FOUND;
  auto opened = std::make_unique<HKEY__>();
  opened->path = std::move(path);
  opened->hive = std::move(hive);
  std::lock_guard<std::mutex> lock(openKeysMutex);
  *result = opened.release();
  openKeys().insert(*result);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
  std::u16string path;
  std::shared_ptr<const RegistryHive> hive;
  if (!Resolve(key, path, hive)) return ERROR_INVALID_HANDLE;
  // The pointer leads into the hive, which the local shared_ptr keeps alive even if another thread
  // closes the key meanwhile.
  const RegistryValue* value = hive->findValue(path, WideView(valueName));
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  if (type != nullptr) *type = value->type;
  const DWORD size = static_cast<DWORD>(value->data.size());
  // Nothing is copied when the buffer is too small, though the type is already set. A 6-byte value
  // and a 4-byte buffer give ERROR_MORE_DATA with 6 in dataSize. Without a buffer the size comes
  // back with ERROR_SUCCESS.
  if (data != nullptr && *dataSize < size) {
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && size != 0) std::memcpy(data, value->data.data(), size);
  if (dataSize != nullptr) *dataSize = size;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(openKeysMutex);
  // Erasing and deleting under one lock keeps Resolve from reading a record that is being freed.
  if (openKeys().erase(key) == 0) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}
