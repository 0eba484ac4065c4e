// The bytes of one property value: up to 24 held in place, longer ones on the
// heap. A message's recipient row keeps a name, an address and an address
// type; most of them fit in place, so that a row costs one allocation for
// its identifier rather than one a text (a string keeps only 15 in place).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace postern::provider {

class ValueBytes {
 public:
  ValueBytes() = default;
  ValueBytes(const ValueBytes& other) { assign(other.view()); }
  ValueBytes(ValueBytes&& other) noexcept { take(other); }
  ValueBytes& operator=(const ValueBytes& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  ValueBytes& operator=(ValueBytes&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~ValueBytes() { release(); }

  // May throw std::bad_alloc; the bytes are then unchanged.
  void assign(std::string_view bytes) {
    if (bytes.size() <= kInPlace) {
      // Copied before the heap block they may lie in is freed.
      char copy[kInPlace];
      if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
      release();
      if (!bytes.empty()) std::memcpy(inPlace_, copy, bytes.size());
    } else {
      char* held = new char[bytes.size()];
      std::memcpy(held, bytes.data(), bytes.size());
      release();
      heap_ = held;
    }
    size_ = bytes.size();
  }

  std::string_view view() const { return {data(), size_}; }
  const char* data() const { return size_ <= kInPlace ? inPlace_ : heap_; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kInPlace = 24;

  void release() {
    if (size_ > kInPlace) delete[] heap_;
    size_ = 0;
  }
  // `other`'s bytes, `other` left empty; this holds none.
  void take(ValueBytes& other) {
    if (other.size_ <= kInPlace) {
      std::memcpy(inPlace_, other.inPlace_, other.size_);
    } else {
      heap_ = other.heap_;
    }
    size_ = std::exchange(other.size_, 0);
  }

  size_t size_ = 0;
  union {
    char inPlace_[kInPlace];
    char* heap_;
  };
};

}  // namespace postern::provider
