// The entry points that mapi32.so exports; each hands over to the provider's
// own functions.
#include "mapi/EntryPoints.h"

#include <dlfcn.h>
#include <gmime/gmime.h>

#include "provider/mapi/Buffers.h"
#include "provider/mapi/Initialization.h"
#include "provider/mapi/Logon.h"
#include "provider/mapi/ProfileAdmin.h"

#define POSTERN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace postern::provider;

namespace {

// The broker unloads this library after every request. GMime registers its
// types with GObject, which never unloads: a GMime unloaded with us would
// register them again at the next load, against the types of the old one.
// So GMime stays loaded for the life of the process.
__attribute__((constructor)) void keepGMimeLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&g_mime_init), &info) != 0 && info.dli_fname != nullptr) {
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

}  // namespace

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
