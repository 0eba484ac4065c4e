/*
 * Creates the file through mkstemp, keeps only its name and unlinks it on destruction; a failed
 * creation leaves the path empty.
 */
#include "client/TemporaryStatusFile.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

TemporaryStatusFile::TemporaryStatusFile() {
  std::string name = (std::filesystem::temp_directory_path() / "postern-status-XXXXXX").string();
  const int fd = mkstemp(name.data());
  if (fd < 0) return;
  close(fd);
  path_ = name;
}

TemporaryStatusFile::~TemporaryStatusFile() {
  if (!path_.empty()) unlink(path_.c_str());
}
