/*
 * Stores what the queue knows about a message as a small JSON file in the state/ folder beside
 * that folder's mail, and computes the delay between tries. The file is named after the message's
 * unique name, so each function finds it again from the message path alone. Reading is lenient and
 * falls back to a default record, while writing replaces the file by a rename, so a reader meets
 * the old record or the new one and not a half-written one.
 */
#include "provider/send/QueueRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

namespace postern::provider {
namespace {

// In seconds, as are the times in the record that the delay is added to.
constexpr int64_t kFirstDelay = 60;
constexpr int64_t kLongestDelay = 4 * 3600;

// Returns "" for a path in no folder of the store; callers must test for it before they append a
// file name.
std::string stateFolder(const MessageStore& store, const std::string& messagePath) {
  const std::optional<StoreFolder> folder = store.folderOf(messagePath);
  return folder ? QueueStateFolder(store, *folder) : std::string();
}

}  // namespace

// Beside the folder's mail.
std::string QueueStateFolder(const MessageStore& store, StoreFolder folder) {
  return store.folderPath(folder) + "/state";
}

std::string QueueRecordPath(const MessageStore& store, const std::string& messagePath) {
  const std::string folder = stateFolder(store, messagePath);
  return folder.empty() ? folder : folder + "/" + store.uniqueName(messagePath) + ".json";
}

QueueRecord ReadQueueRecord(const MessageStore& store, const std::string& messagePath) {
  QueueRecord record;
  std::ifstream file(QueueRecordPath(store, messagePath));
  if (!file) return record;
  // Parsing without exceptions yields a discarded value for broken JSON, which is not an object
  // and so ends in the default record below.
  const nlohmann::json json = nlohmann::json::parse(file, nullptr, false);
  if (!json.is_object()) return record;
  // A record edited by hand into other types counts as none.
  try {
    record.profile = json.value("profile", std::string());
    record.attempts = json.value("attempts", 0u);
    record.lastError = json.value("last_error", std::string());
    record.nextTry = json.value("next_try", int64_t{0});
    record.firstFailure = json.value("first_failure", int64_t{0});
    record.sendingSince = json.value("sending_since", int64_t{0});
    record.refused = json.value("refused", false);
  } catch (const nlohmann::json::exception&) {
    // A new record rather than `record`, which may already hold the fields read before the one of
    // the wrong type.
    return QueueRecord{};
  }
  return record;
}

// Tests presence only: a record that cannot be parsed still counts, so settledRecord does not wait
// for a submit on its account.
bool HasQueueRecord(const MessageStore& store, const std::string& messagePath) {
  const std::string path = QueueRecordPath(store, messagePath);
  struct stat status {};
  return !path.empty() && lstat(path.c_str(), &status) == 0;
}

StoreStatus WriteQueueRecord(const MessageStore& store, const std::string& messagePath, const QueueRecord& record) {
  const std::string folder = stateFolder(store, messagePath);
  if (folder.empty()) {
    return StoreStatus::Failure(EINVAL, "no message of the store: \"" + messagePath + "\"");
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return StoreStatus::Failure(errno, "cannot make the folder \"" + folder + "\": " + std::strerror(errno));
  }
  // The keys must match those in ReadQueueRecord, which silently takes the default for a key it
  // does not find.
  const nlohmann::json json = {
      {"profile", record.profile},  {"attempts", record.attempts},          {"last_error", record.lastError},
      {"next_try", record.nextTry}, {"first_failure", record.firstFailure}, {"sending_since", record.sendingSince},
      {"refused", record.refused}};
  // Invalid UTF-8 from a transport becomes U+FFFD rather than an exception.
  const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const std::string path = QueueRecordPath(store, messagePath);
  // In the same folder as the record, so that the rename stays within one file system; the process
  // id keeps two writing processes off each other's temporary file.
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return StoreStatus::Failure(errno, "cannot write \"" + temporary + "\": " + std::strerror(errno));
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Saved before close, which may overwrite errno.
  const int error = errno;
  close(fd);
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    const int failed = written ? errno : error;
    // The earlier record, if there was one, is untouched at this point; only the temporary file
    // has to go.
    unlink(temporary.c_str());
    return StoreStatus::Failure(failed, "cannot write \"" + path + "\": " + std::strerror(failed));
  }
  return StoreStatus::Success();
}

void RemoveQueueRecord(const MessageStore& store, const std::string& messagePath) {
  const std::string path = QueueRecordPath(store, messagePath);
  if (!path.empty()) unlink(path.c_str());
}

void MoveQueueRecord(const MessageStore& store, const std::string& from, const std::string& to) {
  const std::string record = QueueRecordPath(store, from);
  const std::string moved = QueueRecordPath(store, to);
  if (record.empty() || moved.empty()) return;
  mkdir(stateFolder(store, to).c_str(), 0700);
  // If the record cannot follow its message it is deleted, so none stays behind under the old
  // path; the message then reads as one with a default record.
  if (rename(record.c_str(), moved.c_str()) != 0) unlink(record.c_str());
}

// Gives 60 s for 0 or 1 attempts, 120 for 2, 7680 for 8; the ninth would be 15360 and is cut to
// 14400. The loop ends once the limit is reached, so a huge count cannot overflow the delay.
int64_t RetryDelaySeconds(unsigned attempts) {
  int64_t delay = kFirstDelay;
  for (unsigned n = 1; n < attempts && delay < kLongestDelay; ++n) delay *= 2;
  return std::min(delay, kLongestDelay);
}

}  // namespace postern::provider
