// Owners for what the mail handlers obtain from MAPI: one reference to an
// interface, released at the end of its scope, and one block, freed there
// through the request's allocator. Declared in the order the objects are
// obtained, they are given back in the reverse order, on every path out,
// exceptions included. out() hands the holder's slot to the call that fills it.
#pragma once

#include <utility>

#include "mail/MapiAllocator.h"

template <class Interface>
class MapiInterface {
 public:
  MapiInterface() = default;
  ~MapiInterface() { reset(); }
  MapiInterface(const MapiInterface&) = delete;
  MapiInterface& operator=(const MapiInterface&) = delete;

  Interface* get() const { return object_; }
  Interface* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  Interface** out() {
    reset();
    return &object_;
  }
  // Takes over a reference obtained elsewhere (an OpenEntry's IUnknown).
  void adopt(Interface* object) {
    reset();
    object_ = object;
  }
  void reset() {
    if (Interface* object = std::exchange(object_, nullptr)) object->Release();
  }

 private:
  Interface* object_ = nullptr;
};

template <class Block>
class MapiBlock {
 public:
  explicit MapiBlock(WabOrMapiAllocator* allocator) : allocator_(allocator) {}
  ~MapiBlock() { reset(); }
  MapiBlock(const MapiBlock&) = delete;
  MapiBlock& operator=(const MapiBlock&) = delete;

  Block* get() const { return block_; }
  Block* operator->() const { return block_; }
  explicit operator bool() const { return block_ != nullptr; }
  Block** out() {
    reset();
    return &block_;
  }
  void reset() {
    Block* block = std::exchange(block_, nullptr);
    if (block != nullptr && allocator_ != nullptr) allocator_->freeBuffer(block);
  }

 private:
  WabOrMapiAllocator* allocator_;
  Block* block_ = nullptr;
};

// A row set: each row's values, then the set (FreeRowSet).
class MapiRows {
 public:
  explicit MapiRows(WabOrMapiAllocator* allocator) : allocator_(allocator) {}
  ~MapiRows() { reset(); }
  MapiRows(const MapiRows&) = delete;
  MapiRows& operator=(const MapiRows&) = delete;

  LPSRowSet get() const { return rows_; }
  LPSRowSet operator->() const { return rows_; }
  explicit operator bool() const { return rows_ != nullptr; }
  LPSRowSet* out() {
    reset();
    return &rows_;
  }
  void reset() { FreeRowSet(allocator_, std::exchange(rows_, nullptr)); }

 private:
  WabOrMapiAllocator* allocator_;
  LPSRowSet rows_ = nullptr;
};
