// An IMAPITable over rows of property values fixed when it is made (the profile
// table, the stores table, a message's recipients, a list's members).
// SetColumns chooses and orders the columns (a column a row lacks comes back as
// PT_ERROR MAPI_E_NOT_FOUND); Restrict keeps the rows that pass and rewinds;
// FindRow moves to the first passing row from a bookmark, forwards or with
// DIR_BACKWARD; QueryRows gives up to n rows from the cursor (backwards for a
// negative n), the set and each row's values as separate blocks.
#pragma once

#include <vector>

#include "provider/mapi/PropertyValue.h"
#include "provider/mapi/Unknown.h"

namespace postern::provider {

class RowTable : public Unknown<IMAPITable> {
 public:
  explicit RowTable(std::vector<PropertyRow> rows);

  HRESULT SetColumns(LPSPropTagArray columns, ULONG flags) override;
  HRESULT QueryColumns(ULONG flags, LPSPropTagArray* columns) override;
  HRESULT GetRowCount(ULONG flags, ULONG* count) override;
  HRESULT SeekRow(BOOKMARK origin, LONG rowCount, LONG* sought) override;
  HRESULT QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) override;
  HRESULT FindRow(LPSRestriction restriction, BOOKMARK origin, ULONG flags) override;
  HRESULT Restrict(LPSRestriction restriction, ULONG flags) override;
  HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) override;

 private:
  std::vector<PropertyRow> all_;
  std::vector<size_t> view_;  // indexes into all_ of the rows that pass the restriction
  std::vector<ULONG> columns_;
  bool hasColumns_ = false;
  size_t cursor_ = 0;
};

// Whether a row passes a MAPI restriction (and, or, not, property, content,
// bit mask, exist, size; other kinds pass nothing). Null passes every row.
bool RowMatches(const PropertyRow& row, const SRestriction* restriction);

}  // namespace postern::provider
