// CMapiObject: the MAPI binding of one request. It loads mapi32.dll, finds its
// entry points, initialises MAPI, logs on to the default profile and tears all
// of it down again on the thread that loaded it. Nothing outlives the request.
#pragma once

#include <memory>

#include "ipc/QueryString.h"
#include "mail/MapiAllocator.h"
#include "mail/MapiRequestContext.h"
#include "mapi/EntryPoints.h"
#include "platform/types.h"

class BrokerPolicyChecker;

class CMapiObject {
 public:
  CMapiObject() = default;
  ~CMapiObject();  // unload, should the owner not have
  CMapiObject(const CMapiObject&) = delete;
  CMapiObject& operator=(const CMapiObject&) = delete;

  // Fills the record; never fails: an unusable MAPI leaves `initialized` 0.
  void load(BrokerPolicyChecker* checker);
  // Called only while initialized; the session stays the binding's.
  LPMAPISESSION logon(const QueryParams& request);
  // The context holds `request` as its own: a caller that needs no copy moves
  // its dictionary in.
  CMapiRequestContext openRequest(QueryParams request);
  // Undoes load and logon; safe on a partly filled record and when repeated.
  void unload();

  // MAPIInitialize, MAPIUninitialize and MAPILogonEx were all found.
  bool hasAvailabilityEntryPoints() const;

  HMODULE library = nullptr;
  std::unique_ptr<WabOrMapiAllocator> allocator;  // made by load, lent to each request context
  LPMAPIINITIALIZE MAPIInitialize = nullptr;
  LPMAPIUNINITIALIZE MAPIUninitialize = nullptr;
  LPMAPILOGONEX MAPILogonEx = nullptr;
  LPMAPIADMINPROFILES MAPIAdminProfiles = nullptr;
  int32_t initialized = 0;
  BrokerPolicyChecker* policyChecker = nullptr;
  LPMAPISESSION session = nullptr;
};

// The "parent" window handle of a request: "%ul" of its value, 0 when absent or
// not a number.
ULONG_PTR ReadParentWindow(const QueryParams& request);
