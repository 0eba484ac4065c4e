// The entry points that mapi32.so exports; each hands over to the provider's
// own functions.
#include "mapi/EntryPoints.h"

#include "provider/mapi/Buffers.h"
#include "provider/mapi/Initialization.h"
#include "provider/mapi/Logon.h"
#include "provider/mapi/ProfileAdmin.h"

#define POSTERN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace postern::provider;

POSTERN_EXPORT HRESULT MAPIInitialize(LPVOID initRecord) { return Initialize(initRecord); }

POSTERN_EXPORT void MAPIUninitialize() { Uninitialize(); }

POSTERN_EXPORT HRESULT MAPILogonEx(ULONG_PTR uiParam, LPSTR profileName, LPSTR password, FLAGS flags,
                                   LPMAPISESSION* session) {
  return LogonEx(uiParam, profileName, password, flags, session);
}

POSTERN_EXPORT SCODE MAPIAllocateBuffer(ULONG size, LPVOID* buffer) { return AllocateBuffer(size, buffer); }

POSTERN_EXPORT SCODE MAPIAllocateMore(ULONG size, LPVOID object, LPVOID* buffer) {
  return AllocateMore(size, object, buffer);
}

POSTERN_EXPORT ULONG MAPIFreeBuffer(LPVOID buffer) { return FreeBuffer(buffer); }

POSTERN_EXPORT HRESULT MAPIAdminProfiles(ULONG flags, LPPROFADMIN* profileAdmin) {
  return AdminProfiles(flags, profileAdmin);
}
