// The "OutlookGetAddrs" request: the viewer's recipient texts resolved through
// the address book and, when asked, changed by the user in the address book's
// dialog; the answer carries the resulting texts, one per recipient kind.
#pragma once

#include "ipc/QueryString.h"
#include "mail/MapiRequestContext.h"

// Writes "to", "cc" and "bcc", each only when the request had that key. When
// resolution or the dialog fails or is cancelled, each text is the request's
// own as resolution cut it (up to its first separator). Results of the MAPI
// calls go into context.status.
void handleOutlookGetAddrs(CMapiRequestContext& context, QueryParams& output);
