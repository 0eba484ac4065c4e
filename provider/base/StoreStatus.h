// The outcome of a store operation: success, or the errno of what failed and a
// text for standard error naming the path. Callers turn the errno into their
// own codes (ENOSPC, EDQUOT, EFBIG: out of disk; EROFS, EACCES, EPERM: no
// access; EINVAL: a message that cannot be written).
#pragma once

#include <string>
#include <utility>

namespace postern::provider {

struct StoreStatus {
  int error = 0;
  std::string message;

  bool ok() const { return error == 0; }
  static StoreStatus Success() { return {}; }
  // `error` 0 is taken as EIO, so that a failure never reads as success.
  static StoreStatus Failure(int error, std::string message) { return {error != 0 ? error : 5, std::move(message)}; }
};

}  // namespace postern::provider
