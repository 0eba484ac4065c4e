#include <poll.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/event_object.h"
#include "platform/linux/wide_text.h"
#include "text/Utf.h"

namespace postern::platform {

void Event::pollTargets(std::vector<PollTarget>& targets) {
  // -1 when no eventfd could be made: the poll then looks again soon.
  targets.push_back({state.watch(), POLLIN});
  if (!hasParkedIo.load()) return;
  std::lock_guard guard(ioLock);
  if (parked) targets.push_back(parked->waitFor);
}

bool Event::isSignalled() {
  if (hasParkedIo.load()) {
    std::lock_guard guard(ioLock);
    advanceLocked();
  }
  return state.consume();
}

void Event::onHandleClosed() {
  // A parked operation is dropped with its event: no later call may write
  // into a buffer its caller has already given up.
  std::lock_guard guard(ioLock);
  parked.reset();
  hasParkedIo = false;
}

void Event::park(PendingIo io) {
  std::lock_guard guard(ioLock);
  parked = std::make_unique<PendingIo>(std::move(io));
  hasParkedIo = true;
}

void Event::advanceLocked() {
  if (!parked) return;
  if (parked->justTried) {
    parked->justTried = false;
    return;
  }
  const IoOutcome outcome = parked->target->attempt(parked->kind, parked->buffer, parked->count, false);
  if (outcome.wouldBlock) {
    parked->waitFor = outcome.waitFor;
    return;
  }
  parked->overlapped->Internal = outcome.error;
  parked->overlapped->InternalHigh = outcome.bytes;
  parked.reset();
  hasParkedIo = false;
  state.set();
}

bool Event::advance(LPOVERLAPPED overlapped) {
  std::lock_guard guard(ioLock);
  if (parked && parked->overlapped == overlapped) advanceLocked();
  // Also true when `overlapped` is not parked here at all, which is how an operation completed by
  // an earlier call appears.
  return !parked || parked->overlapped != overlapped;
}

bool Event::hasParked(LPOVERLAPPED overlapped) {
  std::lock_guard guard(ioLock);
  return parked && parked->overlapped == overlapped;
}

namespace {

// Named events are shared within the process; Windows would share them
// machine-wide, which nothing here needs.
struct NamedEvents {
  std::mutex lock;
  // Weak pointers keep the table from holding events alive. Once the last owner is gone, the
  // name's slot is expired and the next creation fills it anew.
  std::map<std::string, std::weak_ptr<Event>> byName;
};

NamedEvents& Names() {
  // Allocated once and never destroyed, so the table stays usable while static objects are torn
  // down at exit.
  static auto* names = new NamedEvents;
  return *names;
}

HANDLE CreateEventNamed(BOOL manualReset, BOOL initialState, const std::string* name) {
  if (name == nullptr) {
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
  }
  auto& names = Names();
  std::lock_guard guard(names.lock);
  auto& slot = names.byName[*name];
  std::shared_ptr<Event> event = slot.lock();
  // Success sets the last error too, since that is how a caller tells an opened event from a new
  // one. For an existing event, `manualReset` and `initialState` are ignored.
  SetLastError(event ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  if (!event) {
    event = std::make_shared<Event>(manualReset != FALSE, initialState != FALSE);
    slot = event;
  }
  // Each creation registers its own alias of the shared event, not the event itself.
  return RegisterHandle(std::make_shared<HandleAlias>(event));
}

}  // namespace
}  // namespace postern::platform

using namespace postern::platform;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  // An empty name counts as no name, so two such events are never shared.
  if (name == nullptr || *name == '\0') return CreateEventNamed(manualReset, initialState, nullptr);
  const std::string key(name);
  return CreateEventNamed(manualReset, initialState, &key);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (name == nullptr || *name == u'\0') return CreateEventNamed(manualReset, initialState, nullptr);
  // Two names must not meet in one key: a name that is not well-formed UTF-16
  // has no key and no event.
  const std::optional<std::string> key = postern::text::Utf16ToUtf8(name);
  if (!key) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return CreateEventNamed(manualReset, initialState, &*key);
}

BOOL SetEvent(HANDLE event) {
  auto record = LookupHandleAs<Event>(event);
  if (!record) return Fail(ERROR_INVALID_HANDLE);
  record->set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto record = LookupHandleAs<Event>(event);
  if (!record) return Fail(ERROR_INVALID_HANDLE);
  record->reset();
  return TRUE;
}
