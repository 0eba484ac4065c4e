/*
 * Turns MAPI property values into owned copies and writes them back out as MAPI memory. Values
 * come in through FromMapi or the makers (Long, Text and the like) and leave through toMapi, which
 * BuildPropArray calls for the columns of a row. Strings, binaries and GUIDs go through store and
 * release, which share one union between a scalar, short bytes and a heap pointer. size_ alone
 * tells which of these is in use, so size_ and the union must change together.
 */
#include "provider/mapi/PropertyValue.h"

#include <cstring>
#include <new>
#include <utility>

#include "mapi/Codes.h"
#include "mapi/Flags.h"
#include "provider/mapi/Buffers.h"
#include "text/Utf.h"

namespace postern::provider {

// Property values are kept as they were given; their other form is made with
// U+FFFD for what is ill formed, since a property must be read all the same.
using postern::text::Utf16ToUtf8Replacing;
using postern::text::Utf8ToUtf16Replacing;

namespace {

// The whole value of these types lies inside the PV, so copying the union copies the value. A type
// that points to data must stay out, or the copy would keep the caller's pointer.
bool isScalar(ULONG type) {
  switch (type) {
    case PT_I2:
    case PT_LONG:
    case PT_R4:
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_BOOLEAN:
    case PT_I8:
    case PT_SYSTIME:
    case PT_ERROR:
    case PT_NULL:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A recipient's row holds eight.
static_assert(sizeof(PropertyValue) == 32);

PropertyValue& PropertyValue::operator=(const PropertyValue& other) {
  if (this != &other) {
    // The copy may throw for want of memory; made apart first, it leaves this value untouched when
    // it does.
    PropertyValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

PropertyValue& PropertyValue::operator=(PropertyValue&& other) noexcept {
  if (this != &other) {
    // takeFrom overwrites the union without freeing, so a heap block held here must go first.
    release();
    takeFrom(other);
  }
  return *this;
}

void PropertyValue::store(std::string_view bytes) {
  if (bytes.size() > 0xFFFFFFFFu) throw std::bad_alloc();
  if (bytes.size() <= kInPlace) {
    // Copied before the heap block they may lie in is freed.
    char copy[kInPlace];
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    release();
    if (!bytes.empty()) std::memcpy(inPlace_, copy, bytes.size());
  } else {
    // The new block is filled before release, so a failed allocation changes nothing and `bytes`
    // may point into the old block.
    char* held = new char[bytes.size()];
    std::memcpy(held, bytes.data(), bytes.size());
    release();
    heap_ = held;
  }
  size_ = static_cast<uint32_t>(bytes.size());
}

void PropertyValue::release() {
  // Only a size above kInPlace means heap_ is the live member: 24 bytes lie in place, 25 are on
  // the heap.
  if (size_ > kInPlace) delete[] heap_;
  size_ = 0;
  scalar_ = PV{};
}

void PropertyValue::copyFrom(const PropertyValue& other) {
  tag_ = other.tag_;
  // Size zero is a scalar or an empty string or binary; the union of an empty one is zeroed, so
  // copying scalar_ suits both.
  if (other.size_ == 0) {
    scalar_ = other.scalar_;
  } else {
    store(other.bytes());
  }
}

void PropertyValue::takeFrom(PropertyValue& other) noexcept {
  tag_ = other.tag_;
  if (other.size_ > kInPlace) {
    heap_ = other.heap_;
  } else if (other.size_ != 0) {
    std::memcpy(inPlace_, other.inPlace_, other.size_);
  } else {
    scalar_ = other.scalar_;
  }
  // With its size at zero the source no longer owns the block, so its destructor does not free it
  // a second time; its tag stays.
  size_ = std::exchange(other.size_, 0);
  other.scalar_ = PV{};
}

SCODE PropertyValue::FromMapi(const SPropValue& value, PropertyValue& out) {
  // Filled apart and moved out at the end, so `out` keeps its old value on every refusal.
  PropertyValue copy;
  copy.tag_ = value.ulPropTag;
  const ULONG type = PROP_TYPE(value.ulPropTag);
  if (isScalar(type)) {
    copy.scalar_ = value.Value;
  } else if (type == PT_STRING8) {
    if (value.Value.lpszA == nullptr) return MAPI_E_BAD_VALUE;
    copy.store(value.Value.lpszA);
  } else if (type == PT_UNICODE) {
    if (value.Value.lpszW == nullptr) return MAPI_E_BAD_VALUE;
    copy.setWide(value.Value.lpszW);
  } else if (type == PT_BINARY) {
    if (value.Value.bin.cb != 0 && value.Value.bin.lpb == nullptr) return MAPI_E_BAD_VALUE;
    if (value.Value.bin.cb != 0) copy.store({reinterpret_cast<const char*>(value.Value.bin.lpb), value.Value.bin.cb});
  } else if (type == PT_CLSID) {
    if (value.Value.lpguid == nullptr) return MAPI_E_BAD_VALUE;
    copy.store({reinterpret_cast<const char*>(value.Value.lpguid), sizeof(GUID)});
  } else {
    return MAPI_E_TYPE_NO_SUPPORT;
  }
  out = std::move(copy);
  return S_OK;
}

PropertyValue PropertyValue::Long(ULONG tag, LONG value) {
  PropertyValue made;
  // The tag's type is replaced to agree with the member written, so a caller's tag of another type
  // cannot mislead later reads.
  made.tag_ = CHANGE_PROP_TYPE(tag, PT_LONG);
  made.scalar_.l = value;
  return made;
}

PropertyValue PropertyValue::Boolean(ULONG tag, bool value) {
  PropertyValue made;
  made.tag_ = CHANGE_PROP_TYPE(tag, PT_BOOLEAN);
  made.scalar_.b = value ? 1 : 0;
  return made;
}

PropertyValue PropertyValue::Error(ULONG id, SCODE error) {
  PropertyValue made;
  made.tag_ = PROP_TAG(PT_ERROR, id);
  made.scalar_.err = error;
  return made;
}

PropertyValue PropertyValue::Text(ULONG tag, std::string_view utf8) {
  PropertyValue made;
  made.tag_ = tag;
  // Any type but PT_UNICODE, PT_UNSPECIFIED included, ends as PT_STRING8 with the UTF-8 bytes as
  // given.
  if (PROP_TYPE(tag) == PT_UNICODE) {
    made.setWide(Utf8ToUtf16Replacing(utf8));
  } else {
    made.tag_ = CHANGE_PROP_TYPE(tag, PT_STRING8);
    made.store(utf8);
  }
  return made;
}

PropertyValue PropertyValue::Binary(ULONG tag, std::string_view bytes) {
  PropertyValue made;
  made.tag_ = CHANGE_PROP_TYPE(tag, PT_BINARY);
  made.store(bytes);
  return made;
}

PropertyValue PropertyValue::Time(ULONG tag, FILETIME time) {
  PropertyValue made;
  made.tag_ = CHANGE_PROP_TYPE(tag, PT_SYSTIME);
  made.scalar_.ft = time;
  return made;
}

std::u16string PropertyValue::wide() const {
  std::u16string text(size_ / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes().data(), text.size() * sizeof(char16_t));
  return text;
}

void PropertyValue::setWide(std::u16string_view text) {
  store({reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)});
}

std::string PropertyValue::text() const {
  if (type() == PT_UNICODE) return Utf16ToUtf8Replacing(wide());
  if (type() == PT_STRING8) return std::string(bytes());
  return std::string();
}

LONG PropertyValue::asLong() const {
  switch (type()) {
    case PT_LONG:
      return scalar_.l;
    case PT_I2:
      return scalar_.i;
    case PT_BOOLEAN:
      return scalar_.b != 0 ? 1 : 0;
    default:
      return 0;
  }
}

SCODE PropertyValue::toMapi(ULONG askedType, SPropValue& out, void* parent) const {
  // A room of no bytes fits nothing, so the data is chained to `parent`.
  BlockRoom none(parent, 0, 0);
  return toMapi(askedType, out, none);
}

size_t PropertyValue::mapiDataSize(ULONG askedType) const {
  const ULONG asked = askedType == PT_UNSPECIFIED ? type() : askedType;
  if (asked != type()) return 0;
  switch (asked) {
    case PT_STRING8:
      // The NUL is not in size_: "Ann" needs 3 + 1 bytes here and 6 + 2 as PT_UNICODE.
      return size_ + size_t{1};
    case PT_UNICODE:
      return size_ + sizeof(char16_t);
    case PT_BINARY:
    case PT_CLSID:
      return size_;
    default:
      return 0;
  }
}

SCODE PropertyValue::toMapi(ULONG askedType, SPropValue& out, BlockRoom& room) const {
  out = SPropValue{};
  ULONG type = askedType == PT_UNSPECIFIED ? this->type() : askedType;
  const bool textAsked = type == PT_STRING8 || type == PT_UNICODE;
  // Between the two string types a conversion is made; for any other mismatch the error goes into
  // the value and the call succeeds, so one odd property does not fail a whole row.
  if (type != this->type() && !(textAsked && isText())) {
    out.ulPropTag = PROP_TAG(PT_ERROR, id());
    out.Value.err = MAPI_E_INVALID_TYPE;
    return S_OK;
  }
  out.ulPropTag = CHANGE_PROP_TYPE(tag_, type);
  if (isScalar(type)) {
    out.Value = scalar_;
  } else if (type == PT_STRING8) {
    out.Value.lpszA =
        this->type() == PT_STRING8 ? CopyText(bytes(), room) : CopyText(Utf16ToUtf8Replacing(wide()), room);
    if (out.Value.lpszA == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  } else if (type == PT_UNICODE) {
    out.Value.lpszW = CopyWide(this->type() == PT_UNICODE ? wide() : Utf8ToUtf16Replacing(bytes()), room);
    if (out.Value.lpszW == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  } else if (type == PT_BINARY) {
    out.Value.bin.cb = size_;
    out.Value.bin.lpb = CopyBytes(bytes().data(), size_, room);
    if (out.Value.bin.lpb == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  } else if (type == PT_CLSID) {
    out.Value.lpguid = reinterpret_cast<LPGUID>(CopyBytes(bytes().data(), size_, room));
    if (out.Value.lpguid == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return S_OK;
}

// Compares identifiers alone, so the value found may have another type than `tag`, even PT_ERROR,
// and callers must check that.
const PropertyValue* FindValue(const PropertyRow& row, ULONG tag) {
  for (const PropertyValue& value : row) {
    if (value.id() == PROP_ID(tag)) return &value;
  }
  return nullptr;
}

SCODE BuildPropArray(const PropertyRow& row, const std::vector<ULONG>* columns, ULONG flags, ULONG* count,
                     LPSPropValue* values, bool* missing) {
  *count = 0;
  *values = nullptr;
  if (missing != nullptr) *missing = false;
  const size_t size = columns != nullptr ? columns->size() : row.size();
  // The row's value that column `i` shows (a PT_ERROR one or null for none) and the type it is asked in.
  const auto source = [&](size_t i, ULONG& asked) -> const PropertyValue* {
    if (columns == nullptr) {
      asked = PT_UNSPECIFIED;
      return &row[i];
    }
    const ULONG tag = (*columns)[i];
    const PropertyValue* found = FindValue(row, tag);
    asked = PROP_TYPE(tag);
    if (asked == PT_UNSPECIFIED && found != nullptr && found->isText() && (flags & MAPI_UNICODE) != 0) {
      asked = PT_UNICODE;
    }
    return found;
  };
  // The values and, after them, the data they point to: one block.
  const size_t valuesSize = RoomFor(sizeof(SPropValue) * (size == 0 ? 1 : size));
  size_t dataSize = 0;
  // Both passes ask source() so that the sizes counted here match the types written below.
  for (size_t i = 0; i < size; ++i) {
    ULONG asked = PT_UNSPECIFIED;
    if (const PropertyValue* value = source(i, asked)) dataSize += RoomFor(value->mapiDataSize(asked));
  }
  // With no columns one value's room is still taken, so success gives a non-null array with a
  // count of 0.
  auto* array = AllocateRecord<SPropValue>(valuesSize + dataSize);
  if (array == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  BlockRoom room(array, valuesSize, dataSize);
  for (size_t i = 0; i < size; ++i) {
    ULONG asked = PT_UNSPECIFIED;
    const PropertyValue* found = source(i, asked);
    SCODE written = S_OK;
    // A stored PT_ERROR keeps its own code here; sent through toMapi, a column asking PT_LONG
    // would show MAPI_E_INVALID_TYPE instead.
    if (columns != nullptr && (found == nullptr || found->type() == PT_ERROR)) {
      array[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID((*columns)[i]));
      array[i].Value.err = found != nullptr ? found->scalar().err : MAPI_E_NOT_FOUND;
    } else {
      written = found->toMapi(asked, array[i], room);
    }
    if (written != S_OK) {
      FreeBuffer(array);
      return written;
    }
    // A value refused for its type counts as missing too, since toMapi made it PT_ERROR.
    if (missing != nullptr && PROP_TYPE(array[i].ulPropTag) == PT_ERROR) *missing = true;
  }
  *count = static_cast<ULONG>(size);
  *values = array;
  return S_OK;
}

}  // namespace postern::provider
