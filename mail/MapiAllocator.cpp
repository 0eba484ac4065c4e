/*
 * Guards the library's two memory entry points against being absent and builds the release of
 * whole row sets on them.
 */
#include "mail/MapiAllocator.h"

HRESULT MapiAllocator::allocateBuffer(ULONG size, LPVOID* buffer) {
  if (buffer == nullptr) return MAPI_E_INVALID_PARAMETER;
  if (MAPIAllocateBuffer == nullptr || MAPIFreeBuffer == nullptr) {
    *buffer = nullptr;
    return MAPI_E_CALL_FAILED;
  }
  return MAPIAllocateBuffer(size, buffer);
}

void MapiAllocator::freeBuffer(LPVOID buffer) {
  if (MAPIFreeBuffer != nullptr) MAPIFreeBuffer(buffer);  // MAPI accepts null
}

void FreeRowSet(WabOrMapiAllocator* allocator, LPSRowSet rows) {
  if (rows == nullptr || allocator == nullptr) return;
  // Each lpProps is a block of its own, freed while the set that points to it is still readable.
  for (ULONG i = 0; i < rows->cRows; ++i) allocator->freeBuffer(rows->aRow[i].lpProps);
  allocator->freeBuffer(rows);
}
