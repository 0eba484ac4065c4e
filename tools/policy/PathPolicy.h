// The reference policy: a path may be read when its canonical form (symbolic
// links resolved) is a regular file inside one of the allowed folders, "inside"
// meaning below it by whole path components.
#pragma once

#include <string>
#include <vector>

class PathPolicy {
 public:
  // Folders that cannot be canonicalised are reported in `rejected`.
  PathPolicy(const std::vector<std::string>& folders, std::vector<std::string>& rejected);

  // True when allowed; otherwise `reason` says why not.
  bool allows(const std::string& path, std::string& reason) const;

 private:
  std::vector<std::string> folders;  // canonical
};
