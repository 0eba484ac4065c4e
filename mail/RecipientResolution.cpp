#include "mail/RecipientResolution.h"

#include "mail/MapiAllocator.h"

LPADRLIST ResolveRecipientLists(RecipientSlot, RecipientSlot, RecipientSlot, CMapiRequestContext&, LPADRBOOK,
                                ULONG_PTR, bool) {
  return nullptr;
}

void RecipientListToText(CMapiRequestContext&, LPADRBOOK, LPADRLIST, char**, char**, char**) {}

LONG RecipientEntryToText(const ADRENTRY&, CMapiRequestContext&, LPADRBOOK, CEncodedString&) { return -1; }

void ExpandDistributionList(CMapiRequestContext&, LPADRBOOK, const ADRENTRY&, CEncodedString&) {}

int ResolveExchangeAddressToSmtp(const char*, CMapiRequestContext&, char**) { return 0; }

void FreeRecipientList(LPADRLIST list, WabOrMapiAllocator* allocator) {
  if (list == nullptr || allocator == nullptr) return;
  for (ULONG i = 0; i < list->cEntries; ++i) {
    if (list->aEntries[i].rgPropVals != nullptr) allocator->freeBuffer(list->aEntries[i].rgPropVals);
  }
  allocator->freeBuffer(list);
}
