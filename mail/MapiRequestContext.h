// CMapiRequestContext: what every mail handler receives for one request. The
// session, allocator and binding are borrowed from the request's CMapiObject;
// handlers report every MAPI result that matters through `status`.
#pragma once

#include <vector>

#include "ipc/QueryString.h"
#include "mapi/EntryPoints.h"

class CMapiObject;
class WabOrMapiAllocator;

struct CMapiRequestContext {
  LPMAPISESSION session = nullptr;
  HRESULT status = 0;
  int32_t silent = 0;
  int32_t expansionDepth = 0;
  // Entry identifiers of the distribution lists being expanded, outermost first.
  std::vector<std::vector<BYTE>> expansionPath;
  LPMAPIADMINPROFILES adminProfiles = nullptr;
  WabOrMapiAllocator* allocator = nullptr;
  CMapiObject* mapiObject = nullptr;
  QueryParams request;  // an own copy of the request's parameters
};
