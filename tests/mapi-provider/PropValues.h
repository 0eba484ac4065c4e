// Property values between the script's JSON and MAPI's SPropValue arrays.
// A value in the script is {"tag": <tag>, "value": <value>}, the value's JSON
// form following the tag's type (README.md).
#pragma once

#include <vector>

#include "CallLog.h"
#include "mapi/Types.h"

namespace testmapi {

// One scripted row: its values in their own order.
using Row = Json;

// The row's values in a new allocateBuffer block (strings chained to it); the
// columns, when given, choose and order them, and a missing one becomes a
// PT_ERROR value of MAPI_E_NOT_FOUND as MAPI reports it.
SCODE buildPropArray(const Row& row, const std::vector<ULONG>* columns, ULONG* count, LPSPropValue* values);
// The value of `tag` in a scripted row, or null.
const Json* findValue(const Row& row, ULONG tag);

// For the log.
Json propValueJson(const SPropValue& value);
Json restrictionJson(const SRestriction* restriction);

// Whether a scripted row passes a restriction (property, exist, and/or/not).
bool rowMatches(const Row& row, const SRestriction* restriction);

}  // namespace testmapi
