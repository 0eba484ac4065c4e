// A text property of a new message (body, subject), set in its wide form and,
// when MAPI refuses wide text for it, in its 8-bit form.
#pragma once

#include "foundation/EncodedString.h"
#include "mail/MapiRequestContext.h"

// Sets `wideTag` to the text, asking for the problem array (stored). When a
// problem of the set is MAPI_E_BAD_CHARWIDTH, sets `narrowTag` to the text's
// UTF-8 form instead, without a problem array (stored), unless that form is
// empty. The problem array is freed.
void SetMessageText(CMapiRequestContext& context, LPMESSAGE message, ULONG wideTag, ULONG narrowTag,
                    const CEncodedString& text);

// The first problem of the array with this code, or null.
const SPropProblem* FindProblem(const SPropProblemArray* problems, SCODE code);
