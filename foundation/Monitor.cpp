#include "foundation/Monitor.h"

#include "foundation/Exceptions.h"
#include "platform/memory.h"
#include "platform/thread.h"

struct QXMonitor::Impl {
  DWORD tlsIndex = TLS_OUT_OF_INDEXES;
  CRITICAL_SECTION lock{};
};

namespace {

int32_t* CounterOf(DWORD tlsIndex) { return static_cast<int32_t*>(TlsGetValue(tlsIndex)); }

}  // namespace

QXMonitor::QXMonitor() : impl(new Impl) {
  impl->tlsIndex = TlsAlloc();
  if (impl->tlsIndex == TLS_OUT_OF_INDEXES) {
    delete impl;
    impl = nullptr;
    throw QXException("unable to create tls index");
  }
  InitializeCriticalSection(&impl->lock);
}

QXMonitor::~QXMonitor() {
  TlsFree(impl->tlsIndex);
  DeleteCriticalSection(&impl->lock);
  delete impl;
}

void QXMonitor::enter() {
  int32_t* counter = CounterOf(impl->tlsIndex);
  if (counter == nullptr || *counter == 0) EnterCriticalSection(&impl->lock);
  if (counter == nullptr) {
    // The section is entered and no counter exists yet: leave it again before
    // throwing, so that a failed enter leaves the monitor usable.
    counter = static_cast<int32_t*>(LocalAlloc(LMEM_ZEROINIT, sizeof(int32_t)));
    if (counter == nullptr) {
      LeaveCriticalSection(&impl->lock);
      throw QXException("unable to create tls data");
    }
    *counter = 0;
    if (!TlsSetValue(impl->tlsIndex, counter)) {
      LocalFree(counter);
      LeaveCriticalSection(&impl->lock);
      throw QXException("unable to set tls value");
    }
  }
  ++*counter;
}

void QXMonitor::exit() {
  int32_t* counter = CounterOf(impl->tlsIndex);
  if (counter == nullptr || *counter <= 0) throw QXException("must own monitor prior to calling exit()");
  if (--*counter == 0) {
    if (!TlsSetValue(impl->tlsIndex, nullptr)) {
      // The slot still holds the counter, now 0, which reads as "not held" and
      // is reused by the next enter; only the section must still be left.
      LeaveCriticalSection(&impl->lock);
      throw QXException("unable to set tls value");
    }
    LocalFree(counter);
  }
  int32_t* after = CounterOf(impl->tlsIndex);
  if (after == nullptr || *after == 0) LeaveCriticalSection(&impl->lock);
}

CMonitorLock::CMonitorLock(QXMonitor& monitor) : monitor(&monitor), held(0) {
  monitor.enter();
  held = 1;
}

CMonitorLock::~CMonitorLock() {
  // A guard that entered owns the monitor, so exit cannot find it unowned; a
  // destructor must not throw in any case, least of all during unwinding.
  try {
    release();
  } catch (...) {
  }
}

void CMonitorLock::release() {
  if (held) {
    held = 0;
    monitor->exit();
  }
}
