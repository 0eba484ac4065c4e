// ScopedHandle owns one HANDLE and closes it with CloseHandle when it goes out
// of scope, so that no way out of a function needs a close of its own. Win32
// calls report a failed open either as null or as INVALID_HANDLE_VALUE, so both
// count as no handle: `if (!handle)` tests either. Copying is deleted; take()
// hands the handle over to a new owner.
#pragma once

#include <utility>

#include "platform/handle.h"
#include "platform/types.h"

class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.take()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.take());
    return *this;
  }
  ~ScopedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return IsValid(handle_); }
  explicit operator bool() const { return valid(); }

  // Gives up ownership; the caller closes the handle.
  HANDLE take() { return std::exchange(handle_, nullptr); }

  // Closes the handle held, if any, and holds `handle` instead.
  void reset(HANDLE handle = nullptr) {
    HANDLE old = std::exchange(handle_, handle);
    if (IsValid(old)) CloseHandle(old);
  }

 private:
  static bool IsValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

  HANDLE handle_ = nullptr;
};
