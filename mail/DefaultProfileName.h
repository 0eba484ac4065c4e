// The "AutoCompleteFileName" request: the display name of the user's default
// MAPI profile, or the viewer's own proposal when there is none.
#pragma once

#include "ipc/QueryString.h"
#include "mail/MapiRequestContext.h"

void handleAutoCompleteFileName(CMapiRequestContext& context, QueryParams& output);
