// Request dispatch: the request names and their handlers, and the checks that
// shape a response.
#pragma once

#include <cstdint>

#include "ipc/QueryString.h"
#include "mail/MapiRequestContext.h"

// A handler fills `output` with its result entries and reports its outcome only
// through context.status; it never writes "error".
using RequestHandler = void (*)(CMapiRequestContext& context, QueryParams& output);

struct RequestRoute {
  const char* name;
  RequestHandler handler;  // null: the request is answered as unknown
};

// Calls the handler of `name` (an exact, case-sensitive match of the whole
// name), or leaves only "error" = "Not Supported" in `output`.
void dispatchRequest(CMapiRequestContext& context, const CEncodedString& name, QueryParams& output);

// Responses must stay below 2^28 bytes of UTF-8; throws QXException
// "Size overflow exception" otherwise. The limit is a parameter for tests.
constexpr uint32_t kResponseSizeLimit = 0x10000000u;
void CheckResponseSize(uint64_t byteCount, uint64_t limit = kResponseSizeLimit);
