/*
 * Decides whether a path may be read by comparing canonical paths as text. The constructor
 * resolves the given folders once and keeps those that are directories; allows resolves the asked
 * path in the same way and looks for a kept folder above it. Both sides must be canonical, or
 * links and ".." would defeat the prefix comparison.
 */
#include "tools/policy/PathPolicy.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace {

// With a null buffer realpath allocates the result, which is freed here after the copy. It fails
// for a path that does not exist.
bool Canonical(const std::string& path, std::string& canonical) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  canonical = resolved;
  std::free(resolved);
  return true;
}

bool Inside(const std::string& path, const std::string& folder) {
  // The root already ends in a slash, so the test below would look for a second one and fail for
  // "/etc".
  if (folder == "/") return path.size() > 1;
  // The slash after the prefix keeps "/srv/mail" from matching "/srv/mailbox/x", and the size test
  // keeps the folder from counting as inside itself.
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

PathPolicy::PathPolicy(const std::vector<std::string>& given, std::vector<std::string>& rejected) {
  for (const std::string& folder : given) {
    std::string canonical;
    struct stat info;
    if (Canonical(folder, canonical) && stat(canonical.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      folders.push_back(canonical);
    } else {
      rejected.push_back(folder);
    }
  }
}

bool PathPolicy::allows(const std::string& path, std::string& reason) const {
  if (path.empty() || path[0] != '/') {
    reason = "not an absolute path";
    return false;
  }
  std::string canonical;
  if (!Canonical(path, canonical)) {
    reason = "no such file";
    return false;
  }
  struct stat info;
  if (stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  for (const std::string& folder : folders)
    if (Inside(canonical, folder)) return true;
  reason = "outside the allowed folders (" + canonical + ")";
  return false;
}
