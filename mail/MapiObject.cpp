#include "mail/MapiObject.h"

#include <memory>
#include <new>
#include <utility>

#include "mail/MapiAllocator.h"
#include "mail/RequestValues.h"
#include "mapi/Flags.h"
#include "platform/library.h"

namespace {

template <class Function>
Function entryPoint(HMODULE library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<Function>(GetProcAddress(library, name));
}

// A new Extended MAPI session on the default profile; any logon or profile UI is
// owned by the viewer's window.
constexpr FLAGS kLogonFlags = MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_EXTENDED | MAPI_USE_DEFAULT;

}  // namespace

ULONG_PTR ReadParentWindow(const QueryParams& request) { return ReadRequestUnsigned(request, "parent"); }

CMapiObject::~CMapiObject() { unload(); }

bool CMapiObject::hasAvailabilityEntryPoints() const {
  return MAPIInitialize != nullptr && MAPIUninitialize != nullptr && MAPILogonEx != nullptr;
}

void CMapiObject::load(BrokerPolicyChecker* checker) {
  unload();
  policyChecker = checker;
  library = LoadLibraryA(kMapiLibraryName);

  std::unique_ptr<MapiAllocator> mapiAllocator(new (std::nothrow) MapiAllocator(nullptr, nullptr));
  // Out of memory leaves the allocator null and the load goes on; BuildRecipientList then reports
  // MAPI_E_CALL_FAILED.
  if (mapiAllocator != nullptr) {
    mapiAllocator->MAPIFreeBuffer = entryPoint<LPMAPIFREEBUFFER>(library, kMAPIFreeBufferName);
    mapiAllocator->MAPIAllocateBuffer = entryPoint<LPMAPIALLOCATEBUFFER>(library, kMAPIAllocateBufferName);
  }
  allocator = std::move(mapiAllocator);

  MAPIInitialize = entryPoint<LPMAPIINITIALIZE>(library, kMAPIInitializeName);
  MAPIUninitialize = entryPoint<LPMAPIUNINITIALIZE>(library, kMAPIUninitializeName);
  MAPILogonEx = entryPoint<LPMAPILOGONEX>(library, kMAPILogonExName);
  MAPIAdminProfiles = entryPoint<LPMAPIADMINPROFILES>(library, kMAPIAdminProfilesName);

  // MAPIUninitialize must have been found before MAPIInitialize is called, since a successful
  // initialisation has to be matched by unload.
  if (hasAvailabilityEntryPoints() && initialized == 0) {
    if (MAPIInitialize(nullptr) >= 0) initialized = 1;
  }
}

LPMAPISESSION CMapiObject::logon(const QueryParams& request) {
  if (session != nullptr) return session;
  if (initialized == 0 || MAPILogonEx == nullptr) return nullptr;
  LPMAPISESSION created = nullptr;
  // The result is not reported: a failed or cancelled logon shows only as no
  // session. What a failing call left in its output is not trusted.
  if (MAPILogonEx(ReadParentWindow(request), nullptr, nullptr, kLogonFlags, &created) >= 0) session = created;
  return session;
}

CMapiRequestContext CMapiObject::openRequest(QueryParams request) {
  CMapiRequestContext context;
  context.request = std::move(request);
  context.mapiObject = this;
  context.allocator = allocator.get();
  context.adminProfiles = MAPIAdminProfiles;
  if (initialized == 1) {
    context.session = logon(context.request);
  } else {
    context.status = MAPI_E_NO_SUPPORT;
  }
  return context;
}

void CMapiObject::unload() {
  allocator.reset();
  // The session goes while MAPI is still initialised and the library still loaded, because
  // releasing it runs code in there.
  if (session != nullptr) {
    session->Logoff(0, 0, 0);
    session->Release();
    session = nullptr;
  }
  if (hasAvailabilityEntryPoints() && initialized == 1) {
    initialized = 0;
    MAPIUninitialize();
  }
  initialized = 0;
  if (library != nullptr) {
    FreeLibrary(library);
    library = nullptr;
  }
  MAPIInitialize = nullptr;
  MAPIUninitialize = nullptr;
  MAPILogonEx = nullptr;
  MAPIAdminProfiles = nullptr;
  policyChecker = nullptr;
}
