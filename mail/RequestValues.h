// Numbers and texts of a request's parameters, as the mail handlers read them.
// A missing key or a value that is not a number gives 0; anything after the
// digits is ignored.
#pragma once

#include <cstdint>
#include <vector>

#include "ipc/QueryString.h"
#include "platform/types.h"

// The value scanned with "%d" (a signed decimal).
int32_t ReadRequestSigned(const QueryParams& request, const char* key);
// The value scanned with "%ul" (an unsigned decimal, Windows' meaning).
ULONG ReadRequestUnsigned(const QueryParams& request, const char* key);

// A heap copy of the value's UTF-8 form with two zero bytes after it, for
// code that cuts the text in place; empty (no copy) when the key is absent.
std::vector<char> RequestUtf8Copy(const QueryParams& request, const char* key);
