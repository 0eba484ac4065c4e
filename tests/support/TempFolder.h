// A fresh folder for one test, "<root>/<prefix>-XXXXXX" with mode 0700, removed
// with whatever is left in it when the TempFolder goes. The root is $TMPDIR
// when set, else /tmp. Header only, so that the lower layers' tests, which link
// no support library, can use it too.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace postern::testing {

// $TMPDIR when set and not empty, else /tmp.
inline std::string TempRoot() {
  const char* root = std::getenv("TMPDIR");
  return root != nullptr && *root != '\0' ? root : "/tmp";
}

class TempFolder {
 public:
  // Throws std::runtime_error when the folder cannot be made.
  explicit TempFolder(const std::string& prefix, const std::string& root = TempRoot()) {
    std::string pattern = root + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
    path_ = buffer.data();
    // Exactly 0700 whatever the umask, as a pipe directory must be.
    chmod(path_.c_str(), 0700);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace postern::testing
