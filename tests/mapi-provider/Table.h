// A table of scripted rows: SetColumns, Restrict, FindRow and QueryRows work on
// them as MAPI's tables do; the result of each call can be overridden with
// "results": {"IMAPITable::<method>": ...}.
#pragma once

#include <string>
#include <vector>

#include "Counted.h"
#include "PropValues.h"

namespace testmapi {

class Table : public Counted<IMAPITable> {
 public:
  // `name` is logged as "table", e.g. "profiles".
  Table(std::string name, Json rows);

  HRESULT SetColumns(LPSPropTagArray columns, ULONG flags) override;
  HRESULT FindRow(LPSRestriction restriction, BOOKMARK origin, ULONG flags) override;
  HRESULT Restrict(LPSRestriction restriction, ULONG flags) override;
  HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) override;

 private:
  Json tableRecord(const std::string& method) const;

  std::string name_;
  std::vector<Row> all_;
  std::vector<Row> view_;  // the rows that pass the restriction
  std::vector<ULONG> columns_;
  bool hasColumns_ = false;
  size_t cursor_ = 0;
};

}  // namespace testmapi
