// The runtime's invalid-parameter handler and its bounded copies.
#include "platform/crt.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/extensions.h"
#include "platform/linux/crt_invalid_parameter.h"

namespace {

// Process-wide: whichever handler was installed last, on any thread, is active.
std::atomic<_invalid_parameter_handler> installedHandler{nullptr};

}  // namespace

namespace postern_crt {

errno_t invalidParameter(const char16_t* expression, const char16_t* function, errno_t code) {
  // The handler is loaded once into a local, so a change made by another thread between the null
  // test and the call cannot turn it into a null call.
  _invalid_parameter_handler handler = installedHandler.load(std::memory_order_acquire);
  if (handler == nullptr) {
    // The Windows runtime's default: a bad argument is fatal.
    std::fputs("postern: invalid parameter passed to a C runtime function\n", stderr);
    std::abort();
  }
  // A handler may return, and then the failing function carries on to its error return. errno is
  // set only afterwards, so whatever the handler did to it does not survive.
  handler(expression, function, nullptr, 0, 0);
  errno = code;
  return code;
}

}  // namespace postern_crt

_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler) {
  // Callers install the same handler before every bounded copy, from every
  // thread: a handler already in place is not written again, so that the
  // line it lives on is not taken from every other core each time.
  _invalid_parameter_handler current = installedHandler.load(std::memory_order_acquire);
  if (current == handler) return current;
  return installedHandler.exchange(handler, std::memory_order_acq_rel);
}

_invalid_parameter_handler _get_invalid_parameter_handler() { return installedHandler.load(std::memory_order_acquire); }

errno_t memcpy_s(void* destination, size_t destinationSize, const void* source, size_t count) {
  // A count of zero succeeds before either pointer is looked at, so null pointers are accepted
  // here and the destination stays untouched.
  if (count == 0) return 0;
  if (destination == nullptr) {
    return postern_crt::invalidParameter(u"destination != NULL", u"memcpy_s", EINVAL_CRT);
  }
  if (source == nullptr) {
    std::memset(destination, 0, destinationSize);
    return postern_crt::invalidParameter(u"source != NULL", u"memcpy_s", EINVAL_CRT);
  }
  // The whole destination is cleared, not just `count` bytes, so a caller that ignores the error
  // finds zeros instead of old data.
  if (destinationSize < count) {
    std::memset(destination, 0, destinationSize);
    return postern_crt::invalidParameter(u"sizeInBytes >= count", u"memcpy_s", ERANGE_CRT);
  }
  std::memcpy(destination, source, count);
  return 0;
}

size_t wcslen16(const char16_t* text) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

errno_t wcscpy_s(char16_t* destination, size_t destinationSize, const char16_t* source) {
  if (destination == nullptr || destinationSize == 0) {
    return postern_crt::invalidParameter(u"destination != NULL && destinationSize > 0", u"wcscpy_s", EINVAL_CRT);
  }
  if (source == nullptr) {
    destination[0] = 0;
    return postern_crt::invalidParameter(u"source != NULL", u"wcscpy_s", EINVAL_CRT);
  }
  size_t n = 0;
  while (n < destinationSize && source[n] != 0) ++n;
  // Reaching the limit means no terminator was found in time. With room for 4 units, "abc" stops
  // at n = 3 and fits, while "abcd" gives n = 4 and is refused with an empty destination.
  if (n == destinationSize) {
    destination[0] = 0;
    return postern_crt::invalidParameter(u"Buffer is too small", u"wcscpy_s", ERANGE_CRT);
  }
  // n + 1 takes the terminator along, and memmove allows the two buffers to overlap.
  std::memmove(destination, source, (n + 1) * sizeof(char16_t));
  return 0;
}
