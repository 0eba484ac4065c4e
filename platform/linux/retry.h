// System calls interrupted by a signal are restarted here, in one helper.
#pragma once

#include <cerrno>

namespace postern::platform {

template <typename Call>
auto RetryAfterSignal(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace postern::platform
