// WabOrMapiAllocator: how mail code allocates and frees MAPI memory. Every block
// that MAPI hands out, and every block the mail code allocates for MAPI, goes
// back through freeBuffer of the request's allocator.
#pragma once

#include "mapi/EntryPoints.h"

class WabOrMapiAllocator {
 public:
  virtual ~WabOrMapiAllocator() = default;
  // A negative result leaves *buffer null.
  virtual HRESULT allocateBuffer(ULONG size, LPVOID* buffer) = 0;
  // A null pointer is allowed and ignored.
  virtual void freeBuffer(LPVOID buffer) = 0;
};

// Forwards to the library's MAPIAllocateBuffer / MAPIFreeBuffer. Either entry
// point may be missing from a broken library; the allocator then never calls
// through it: allocateBuffer refuses with MAPI_E_CALL_FAILED unless both exist
// (a block that could not be freed would leak), and freeBuffer does nothing.
class MapiAllocator : public WabOrMapiAllocator {
 public:
  MapiAllocator(LPMAPIALLOCATEBUFFER allocate, LPMAPIFREEBUFFER free)
      : MAPIAllocateBuffer(allocate), MAPIFreeBuffer(free) {}

  HRESULT allocateBuffer(ULONG size, LPVOID* buffer) override;
  void freeBuffer(LPVOID buffer) override;

  LPMAPIALLOCATEBUFFER MAPIAllocateBuffer;
  LPMAPIFREEBUFFER MAPIFreeBuffer;
};

// Frees a row set as MAPI hands it out: each row's values, then the set. Null is ignored.
void FreeRowSet(WabOrMapiAllocator* allocator, LPSRowSet rows);
