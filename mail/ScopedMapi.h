// Owners for what a MAPI call hands out: an interface released, or a block
// freed through the request's allocator, when the owner goes out of scope.
// Declared in the order of acquisition, they clean up in the reverse order.
#pragma once

#include <type_traits>

#include "mail/MapiAllocator.h"
#include "mapi/Interfaces.h"

template <class Interface>
class ScopedInterface {
 public:
  ScopedInterface() = default;
  ~ScopedInterface() { reset(); }
  ScopedInterface(const ScopedInterface&) = delete;
  ScopedInterface& operator=(const ScopedInterface&) = delete;

  Interface* get() const { return object_; }
  Interface* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For the out argument of a call; what was held is released first.
  Interface** out() {
    reset();
    return &object_;
  }
  void reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }

 private:
  Interface* object_ = nullptr;
};

// A block of the allocator, or a row set (each row's values, then the set).
template <class Block>
class ScopedBuffer {
 public:
  explicit ScopedBuffer(WabOrMapiAllocator* allocator) : allocator_(allocator) {}
  ~ScopedBuffer() { reset(); }
  ScopedBuffer(const ScopedBuffer&) = delete;
  ScopedBuffer& operator=(const ScopedBuffer&) = delete;

  Block* get() const { return block_; }
  Block* operator->() const { return block_; }
  explicit operator bool() const { return block_ != nullptr; }
  Block** out() {
    reset();
    return &block_;
  }
  void reset() {
    if (block_ != nullptr && allocator_ != nullptr) {
      if constexpr (std::is_same_v<Block, SRowSet>) {
        FreeRowSet(allocator_, block_);
      } else {
        allocator_->freeBuffer(block_);
      }
    }
    block_ = nullptr;
  }

 private:
  WabOrMapiAllocator* allocator_;
  Block* block_ = nullptr;
};
