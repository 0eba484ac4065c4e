// Interface identifiers the system passes to MAPI.
#pragma once

#include "mapi/Types.h"

extern const IID IID_IUnknown;
extern const IID IID_IStream;
