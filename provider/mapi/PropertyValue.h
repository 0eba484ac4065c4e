// An owned copy of one MAPI property value, kept by the provider's objects and
// tables, and written back into MAPI memory on request. Single values of the
// scalar types, PT_STRING8 (UTF-8), PT_UNICODE, PT_BINARY and PT_CLSID are kept;
// asking for a string in the other width converts it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mapi/Tags.h"
#include "mapi/Types.h"
#include "provider/mapi/Buffers.h"

namespace postern::provider {

class PropertyValue {
 public:
  PropertyValue() = default;
  PropertyValue(const PropertyValue& other) { copyFrom(other); }
  PropertyValue(PropertyValue&& other) noexcept { takeFrom(other); }
  PropertyValue& operator=(const PropertyValue& other);
  PropertyValue& operator=(PropertyValue&& other) noexcept;
  ~PropertyValue() { release(); }

  // A copy of a caller's value; a problem code (MAPI_E_BAD_VALUE for a null
  // string or data pointer, MAPI_E_TYPE_NO_SUPPORT for a type not kept) and no
  // value when it cannot be kept.
  static SCODE FromMapi(const SPropValue& value, PropertyValue& out);

  static PropertyValue Long(ULONG tag, LONG value);
  static PropertyValue Boolean(ULONG tag, bool value);
  static PropertyValue Error(ULONG id, SCODE error);
  static PropertyValue Text(ULONG tag, std::string_view utf8);  // PT_STRING8 or PT_UNICODE tag
  static PropertyValue Binary(ULONG tag, std::string_view bytes);
  static PropertyValue Time(ULONG tag, FILETIME time);

  ULONG tag() const { return tag_; }
  ULONG type() const { return PROP_TYPE(tag_); }
  ULONG id() const { return PROP_ID(tag_); }
  bool isText() const { return type() == PT_STRING8 || type() == PT_UNICODE; }

  // The value as the type `askedType` (PT_UNSPECIFIED: its own; a string in
  // either width: converted) into `out`, its data chained to `parent`. Another
  // type gives PT_ERROR MAPI_E_INVALID_TYPE; no memory, MAPI_E_NOT_ENOUGH_MEMORY.
  SCODE toMapi(ULONG askedType, SPropValue& out, void* parent) const;
  // The same, its data in `room` where it fits (see mapiDataSize).
  SCODE toMapi(ULONG askedType, SPropValue& out, BlockRoom& room) const;
  // The bytes of data toMapi writes for `askedType` without converting: the
  // string with its NUL, the bytes; zero for a scalar and for a string of the
  // other width, whose converted copy is chained instead.
  size_t mapiDataSize(ULONG askedType) const;

  // Text of either width as UTF-8; bytes of PT_BINARY; the integer of PT_LONG,
  // PT_I2 or PT_BOOLEAN.
  std::string text() const;
  std::string_view bytes() const { return {size_ > kInPlace ? heap_ : inPlace_, size_}; }
  LONG asLong() const;
  const PV& scalar() const { return scalar_; }  // of a scalar type only: the bytes share its room

 private:
  static constexpr size_t kInPlace = 24;

  ULONG tag_ = PR_NULL;
  uint32_t size_ = 0;  // of the bytes; none for a scalar
  // A scalar's value, or the bytes of PT_STRING8 (no NUL), PT_BINARY, PT_CLSID
  // and PT_UNICODE as its UTF-16 units (no NUL): up to kInPlace in place,
  // longer on the heap. One store for every type keeps a value at 32 bytes,
  // and most names and addresses of a recipient's row in place.
  union {
    PV scalar_{};
    char inPlace_[kInPlace];
    char* heap_;
  };

  // Over the bytes held; may throw std::bad_alloc, leaving them as they were.
  void store(std::string_view bytes);
  void release();
  // Into a value that holds no bytes.
  void copyFrom(const PropertyValue& other);
  void takeFrom(PropertyValue& other) noexcept;
  std::u16string wide() const;
  void setWide(std::u16string_view text);
};

using PropertyRow = std::vector<PropertyValue>;

// The value of that property identifier in the row, or null.
const PropertyValue* FindValue(const PropertyRow& row, ULONG tag);

// One block of `columns.size()` values (or of all the row's values when
// `columns` is null) with their strings and data after them (a string converted
// to the other width chained to it), missing ones as PT_ERROR
// MAPI_E_NOT_FOUND. `missing` tells whether any was. MAPI_UNICODE in `flags`
// makes strings of unspecified type wide.
SCODE BuildPropArray(const PropertyRow& row, const std::vector<ULONG>* columns, ULONG flags, ULONG* count,
                     LPSPropValue* values, bool* missing);

}  // namespace postern::provider
