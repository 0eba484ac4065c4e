// A manual-reset, unsignalled event for one overlapped operation or loop,
// closed on every way out. Failing to create one is a connection failure.
#pragma once

#include "foundation/Exceptions.h"
#include "platform/event.h"
#include "platform/handle.h"

class ScopedIoEvent {
 public:
  ScopedIoEvent() : handle(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    if (handle == nullptr) throw CMessageException("Failed to create connection");
  }
  ~ScopedIoEvent() { CloseHandle(handle); }
  ScopedIoEvent(const ScopedIoEvent&) = delete;
  ScopedIoEvent& operator=(const ScopedIoEvent&) = delete;

  HANDLE handle;
};
