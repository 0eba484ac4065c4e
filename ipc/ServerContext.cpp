#include "ipc/ServerContext.h"

#include "foundation/Exceptions.h"
#include "platform/event.h"
#include "platform/handle.h"

CServerContext::CServerContext() : interruptEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  // Without the event no channel can wait on its pipe; ending start-up here,
  // before anything is served, is better than failing on the first request.
  if (interruptEvent == nullptr) throw QXException("unable to create interrupt event");
  if (!channelClosedEvent) {
    CloseHandle(interruptEvent);
    throw QXException("unable to create channel event");
  }
}

CServerContext::~CServerContext() {
  // Every channel has been joined by the time the context goes, so no wait can
  // still hold the event; closing it keeps the process free of leaked objects.
  CloseHandle(interruptEvent);
}
