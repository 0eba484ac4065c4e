// Finding the default message store in the session's message-stores table.
#pragma once

#include "mail/MapiRequestContext.h"
#include "mapi/Interfaces.h"

// The two columns the stores table is set to, in this order.
struct DefaultStoreColumns {
  ULONG cValues = 2;
  ULONG aulPropTag[2];
  DefaultStoreColumns();
  LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(this); }
};

// Queries the table one row at a time, each result into context.status, and
// returns the row set at which the search stopped: the default store's row, a
// row that came with a failure or with MAPI_W_ERRORS_RETURNED, or an empty set
// at the end of the table. Null when a query gave no set. The rows of other
// stores are freed on the way; the caller frees the set returned (FreeRowSet).
LPSRowSet QueryDefaultStoreRow(LPMAPITABLE storesTable, CMapiRequestContext& context);

// The PR_ENTRYID of a stores-table row, or null.
const SBinary* StoreEntryId(const SRow& row);
