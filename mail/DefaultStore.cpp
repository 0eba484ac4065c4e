/*
 * Searches the stores table forward from its current position, each QueryRows moving past the row
 * it read, and then picks the entry identifier out of the row found.
 */
#include "mail/DefaultStore.h"

#include "mail/MapiAllocator.h"
#include "mail/PropertyLookup.h"
#include "mapi/Tags.h"

DefaultStoreColumns::DefaultStoreColumns() : aulPropTag{PR_DEFAULT_STORE, PR_ENTRYID} {}

LPSRowSet QueryDefaultStoreRow(LPMAPITABLE storesTable, CMapiRequestContext& context) {
  for (;;) {
    LPSRowSet rows = nullptr;
    context.status = storesTable->QueryRows(1, 0, &rows);
    if (rows == nullptr) return nullptr;
    // These sets hold no confirmed default store, so the caller checks status and cRows before
    // using aRow[0].
    if (context.status < 0 || context.status == MAPI_W_ERRORS_RETURNED || rows->cRows == 0) return rows;
    const SPropValue* isDefault = FindProperty(rows->aRow[0].lpProps, rows->aRow[0].cValues, PR_DEFAULT_STORE);
    if (isDefault != nullptr && isDefault->Value.b != 0) return rows;
    FreeRowSet(context.allocator, rows);
  }
}

const SBinary* StoreEntryId(const SRow& row) {
  const SPropValue* entryId = FindProperty(row.lpProps, row.cValues, PR_ENTRYID);
  // Points into the row's own values, so it is valid only until the row set is freed.
  return entryId != nullptr ? &entryId->Value.bin : nullptr;
}
