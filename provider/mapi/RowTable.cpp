/*
 * Answers MAPI table calls over rows held in memory and decides which rows meet a restriction.
 * all_ holds the rows, view_ the indexes of those that passed the last Restrict, and cursor_ a
 * place in view_ from 0 to its size, where the size means past the last row. SeekRow, FindRow and
 * QueryRows start from or move that cursor; QueryRows then has BuildPropArray write each row in
 * the columns SetColumns chose. RowMatches walks the restriction tree for both Restrict and
 * FindRow.
 */
#include "provider/mapi/RowTable.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "mapi/Flags.h"
#include "provider/mapi/Buffers.h"

namespace postern::provider {
namespace {

// Fuzzy levels of RES_CONTENT.
constexpr ULONG kFullString = 0x0000;
constexpr ULONG kSubString = 0x0001;
constexpr ULONG kPrefix = 0x0002;
constexpr ULONG kIgnoreCase = 0x00010000;

constexpr int kDepthLimit = 64;  // restrictions nested deeper match nothing

std::string folded(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// -1, 0 or 1, or nullopt when the two cannot be compared.
std::optional<int> compare(const PropertyValue& held, const SPropValue& given) {
  PropertyValue other;
  if (PropertyValue::FromMapi(given, other) != S_OK) return std::nullopt;
  auto sign = [](auto a, auto b) { return a < b ? -1 : a > b ? 1 : 0; };
  // Both sides become UTF-8, so a PT_STRING8 value compares with a PT_UNICODE one; the order is by
  // byte and minds case.
  if (held.isText() && other.isText()) return sign(held.text().compare(other.text()), 0);
  if (held.type() != other.type()) return std::nullopt;
  switch (held.type()) {
    case PT_LONG:
    case PT_I2:
    case PT_BOOLEAN:
      return sign(held.asLong(), other.asLong());
    case PT_I8:
      return sign(held.scalar().li.QuadPart, other.scalar().li.QuadPart);
    case PT_DOUBLE:
    case PT_APPTIME:
      return sign(held.scalar().dbl, other.scalar().dbl);
    case PT_SYSTIME: {
      // The halves are joined high first: high 1, low 0 is 4294967296 and sorts after high 0, low
      // 0xFFFFFFFF, which is 4294967295.
      auto ticks = [](const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
      return sign(ticks(held.scalar().ft), ticks(other.scalar().ft));
    }
    case PT_BINARY:
    case PT_CLSID:
      return sign(held.bytes().compare(other.bytes()), 0);
    default:
      return std::nullopt;
  }
}

bool relation(ULONG relop, int order) {
  switch (relop) {
    case RELOP_LT:
      return order < 0;
    case RELOP_LE:
      return order <= 0;
    case RELOP_GT:
      return order > 0;
    case RELOP_GE:
      return order >= 0;
    case RELOP_EQ:
      return order == 0;
    case RELOP_NE:
      return order != 0;
    default:
      return false;
  }
}

bool contentMatches(const PropertyValue& held, const SPropValue& given, ULONG fuzzy) {
  PropertyValue other;
  if (PropertyValue::FromMapi(given, other) != S_OK) return false;
  std::string haystack = held.isText() ? held.text() : std::string(held.bytes());
  std::string needle = other.isText() ? other.text() : std::string(other.bytes());
  if ((fuzzy & kIgnoreCase) != 0) {
    haystack = folded(std::move(haystack));
    needle = folded(std::move(needle));
  }
  // The low 16 bits pick the way of matching and the higher ones modify it: 0x00010002 is a prefix
  // without regard to case.
  switch (fuzzy & 0xFFFF) {
    case kSubString:
      return haystack.find(needle) != std::string::npos;
    case kPrefix:
      // A text shorter than the needle is compared whole and differs: "An" does not start with
      // "Ann".
      return haystack.compare(0, needle.size(), needle) == 0;
    case kFullString:
    default:
      return haystack == needle;
  }
}

bool matches(const PropertyRow& row, const SRestriction* restriction, int depth) {
  if (restriction == nullptr) return true;
  // Bounds the recursion: the outermost restriction is at depth 0, so depth 64 is still tested and
  // 65 is not.
  if (depth > kDepthLimit) return false;
  switch (restriction->rt) {
    case RES_AND: {
      const SAndRestriction& all = restriction->res.resAnd;
      for (ULONG i = 0; i < all.cRes; ++i) {
        if (!matches(row, &all.lpRes[i], depth + 1)) return false;
      }
      // Having no parts at all is a match here, while an empty RES_OR matches nothing.
      return true;
    }
    case RES_OR: {
      const SOrRestriction& any = restriction->res.resOr;
      for (ULONG i = 0; i < any.cRes; ++i) {
        if (matches(row, &any.lpRes[i], depth + 1)) return true;
      }
      return false;
    }
    case RES_NOT:
      // A row lacking the property passes a negated RES_PROPERTY, since the inner test gives
      // false.
      return !matches(row, restriction->res.resNot.lpRes, depth + 1);
    case RES_PROPERTY: {
      const SPropertyRestriction& property = restriction->res.resProperty;
      const PropertyValue* held = FindValue(row, property.ulPropTag);
      if (held == nullptr || property.lpProp == nullptr || held->type() == PT_ERROR) return false;
      std::optional<int> order = compare(*held, *property.lpProp);
      // Values that cannot be compared fail for each operator, RELOP_NE included.
      return order.has_value() && relation(property.relop, *order);
    }
    case RES_CONTENT: {
      const SContentRestriction& content = restriction->res.resContent;
      const PropertyValue* held = FindValue(row, content.ulPropTag);
      if (held == nullptr || content.lpProp == nullptr || held->type() == PT_ERROR) return false;
      return contentMatches(*held, *content.lpProp, content.ulFuzzyLevel);
    }
    case RES_BITMASK: {
      const SBitMaskRestriction& mask = restriction->res.resBitMask;
      const PropertyValue* held = FindValue(row, mask.ulPropTag);
      if (held == nullptr || held->type() != PT_LONG) return false;
      const bool anySet = (static_cast<ULONG>(held->asLong()) & mask.ulMask) != 0;
      // One bit is enough for BMR_NEZ: 5 with mask 6 leaves 4 and matches, while 5 with mask 2
      // leaves 0 and matches BMR_EQZ.
      return mask.relBMR == 0 ? !anySet : anySet;  // BMR_EQZ, BMR_NEZ
    }
    case RES_EXIST: {
      const PropertyValue* held = FindValue(row, restriction->res.resExist.ulPropTag);
      return held != nullptr && held->type() != PT_ERROR;
    }
    case RES_SIZE: {
      const SSizeRestriction& size = restriction->res.resSize;
      const PropertyValue* held = FindValue(row, size.ulPropTag);
      if (held == nullptr) return false;
      // Text is measured as UTF-8 with its NUL whatever its width, so a PT_UNICODE "Ann" counts 4;
      // a scalar counts 0.
      const size_t bytes = held->isText() ? held->text().size() + 1 : held->bytes().size();
      return relation(size.relop, bytes < size.cb ? -1 : bytes > size.cb ? 1 : 0);
    }
    default:
      return false;
  }
}

}  // namespace

bool RowMatches(const PropertyRow& row, const SRestriction* restriction) { return matches(row, restriction, 0); }

RowTable::RowTable(std::vector<PropertyRow> rows) : all_(std::move(rows)) {
  for (size_t i = 0; i < all_.size(); ++i) view_.push_back(i);
}

HRESULT RowTable::SetColumns(LPSPropTagArray columns, ULONG) {
  if (columns == nullptr) return MAPI_E_INVALID_PARAMETER;
  columns_.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
  // Set even for an empty list, which then means no columns rather than each row's own values.
  hasColumns_ = true;
  return S_OK;
}

HRESULT RowTable::QueryColumns(ULONG, LPSPropTagArray* columns) {
  if (columns == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::vector<ULONG> tags = columns_;
  if (!hasColumns_) {
    for (const PropertyRow& row : all_) {
      for (const PropertyValue& value : row) {
        // Whole tags are compared, so a property held under two types in different rows is listed
        // twice, in the order first met.
        if (std::find(tags.begin(), tags.end(), value.tag()) == tags.end()) tags.push_back(value.tag());
      }
    }
  }
  *columns = AllocateRecord<SPropTagArray>(SPropTagArraySize(static_cast<ULONG>(tags.size())));
  if (*columns == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  (*columns)->cValues = static_cast<ULONG>(tags.size());
  std::copy(tags.begin(), tags.end(), (*columns)->aulPropTag);
  return S_OK;
}

HRESULT RowTable::GetRowCount(ULONG, ULONG* count) {
  if (count == nullptr) return MAPI_E_INVALID_PARAMETER;
  *count = static_cast<ULONG>(view_.size());
  return S_OK;
}

HRESULT RowTable::SeekRow(BOOKMARK origin, LONG rowCount, LONG* sought) {
  int64_t start = origin == BOOKMARK_BEGINNING ? 0
                  : origin == BOOKMARK_END     ? static_cast<int64_t>(view_.size())
                  : origin == BOOKMARK_CURRENT ? static_cast<int64_t>(cursor_)
                                               : -1;
  if (start < 0) return MAPI_E_INVALID_BOOKMARK;
  // In 64 bits the sum cannot overflow before it is clamped. From row 3 with -5 the target is 0
  // and *sought is -3.
  const int64_t target = std::clamp<int64_t>(start + rowCount, 0, static_cast<int64_t>(view_.size()));
  if (sought != nullptr) *sought = static_cast<LONG>(target - start);
  cursor_ = static_cast<size_t>(target);
  return S_OK;
}

HRESULT RowTable::QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) {
  if (row == nullptr || numerator == nullptr || denominator == nullptr) return MAPI_E_INVALID_PARAMETER;
  *row = static_cast<ULONG>(cursor_);
  *numerator = static_cast<ULONG>(cursor_);
  *denominator = static_cast<ULONG>(view_.size());
  return S_OK;
}

HRESULT RowTable::Restrict(LPSRestriction restriction, ULONG) {
  // Starts again from all_, so a restriction replaces the earlier one and null brings back each
  // row.
  view_.clear();
  for (size_t i = 0; i < all_.size(); ++i) {
    if (RowMatches(all_[i], restriction)) view_.push_back(i);
  }
  // The old position counted rows of the former view.
  cursor_ = 0;
  return S_OK;
}

HRESULT RowTable::FindRow(LPSRestriction restriction, BOOKMARK origin, ULONG flags) {
  if (restriction == nullptr) return MAPI_E_INVALID_PARAMETER;
  int64_t start = origin == BOOKMARK_BEGINNING ? 0
                  : origin == BOOKMARK_END     ? static_cast<int64_t>(view_.size())
                  : origin == BOOKMARK_CURRENT ? static_cast<int64_t>(cursor_)
                                               : -1;
  if (start < 0) return MAPI_E_INVALID_BOOKMARK;
  const bool backward = (flags & DIR_BACKWARD) != 0;
  if (backward) {
    // Backwards the search begins with the row before the start, forwards with the start row
    // itself: a repeated forward call from BOOKMARK_CURRENT finds the same row until the cursor is
    // moved on.
    for (int64_t i = std::min<int64_t>(start, static_cast<int64_t>(view_.size())) - 1; i >= 0; --i) {
      if (RowMatches(all_[view_[static_cast<size_t>(i)]], restriction)) {
        cursor_ = static_cast<size_t>(i);
        return S_OK;
      }
    }
  } else {
    for (size_t i = static_cast<size_t>(start); i < view_.size(); ++i) {
      if (RowMatches(all_[view_[i]], restriction)) {
        cursor_ = i;
        return S_OK;
      }
    }
  }
  // cursor_ has not moved when nothing is found.
  return MAPI_E_NOT_FOUND;
}

HRESULT RowTable::QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) {
  if (rows == nullptr) return MAPI_E_INVALID_PARAMETER;
  *rows = nullptr;
  // Rows from the cursor forwards, or the ones before it for a negative count.
  size_t first = cursor_;
  size_t count = 0;
  if (rowCount >= 0) {
    count = std::min<size_t>(static_cast<size_t>(rowCount), view_.size() - cursor_);
  } else {
    // Widened before the sign is turned, since the least LONG has no positive counterpart. From
    // cursor 5, -3 gives rows 2 to 4 in table order, and the cursor then goes to 2 unless
    // TBL_NOADVANCE is set.
    count = std::min<size_t>(static_cast<size_t>(-static_cast<int64_t>(rowCount)), cursor_);
    first = cursor_ - count;
  }
  auto* set = AllocateRecord<SRowSet>(SRowSetSize(static_cast<ULONG>(count)));
  if (set == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  for (size_t i = 0; i < count; ++i) {
    SRow& row = set->aRow[i];
    SCODE built = BuildPropArray(all_[view_[first + i]], hasColumns_ ? &columns_ : nullptr, 0, &row.cValues,
                                 &row.lpProps, nullptr);
    if (built != S_OK) {
      // cRows counts the finished rows alone; each has its own block of values, which must be
      // freed before the set that points to it.
      for (ULONG k = 0; k < set->cRows; ++k) FreeBuffer(set->aRow[k].lpProps);
      FreeBuffer(set);
      return built;
    }
    ++set->cRows;
  }
  // Moved only once each row is built, so a failed call can be repeated from the same place.
  if ((flags & TBL_NOADVANCE) == 0) cursor_ = rowCount >= 0 ? first + count : first;
  *rows = set;
  return S_OK;
}

}  // namespace postern::provider
