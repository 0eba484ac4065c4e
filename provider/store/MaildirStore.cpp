#include "provider/store/MaildirStore.h"

#include <cerrno>

namespace postern::provider {

const char* FolderDirectoryName(StoreFolder) { return ""; }
std::string FlagSuffix(unsigned) { return {}; }
unsigned FlagsOfName(const std::string&) { return 0; }
StoreStatus MaildirStore::Open(const std::string&, std::unique_ptr<MaildirStore>&) {
  return StoreStatus::Failure(ENOSYS, "not yet");
}
std::string MaildirStore::folderPath(StoreFolder) const { return root_; }
StoreStatus MaildirStore::createDataFile(std::string&) const { return StoreStatus::Failure(ENOSYS, "not yet"); }
StoreStatus MaildirStore::deliver(StoreFolder, const ComposedMessage&, unsigned, std::string&) const {
  return StoreStatus::Failure(ENOSYS, "not yet");
}
StoreStatus MaildirStore::move(const std::string&, StoreFolder, unsigned, std::string&) const {
  return StoreStatus::Failure(ENOSYS, "not yet");
}
StoreStatus MaildirStore::remove(const std::string&) const { return StoreStatus::Failure(ENOSYS, "not yet"); }
std::vector<std::string> MaildirStore::messages(StoreFolder) const { return {}; }
void RemoveDataFile(const std::string&) {}

}  // namespace postern::provider
