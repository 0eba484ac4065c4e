/*
 * Serves scripted rows through the MAPI table calls. The full row list stays as loaded, while a
 * second list holds the rows passing the current restriction; FindRow and QueryRows work on that
 * view through a shared cursor. The cursor stays between 0 and the view's size: Restrict resets
 * it, FindRow sets it to a matching row and QueryRows moves it past the rows delivered.
 */
#include "Table.h"

#include "Blocks.h"
#include "Script.h"
#include "mapi/Flags.h"

namespace testmapi {

Table::Table(std::string name, Json rows) : Counted<IMAPITable>("IMAPITable"), name_(std::move(name)) {
  if (rows.is_array()) {
    for (Json& row : rows) all_.push_back(std::move(row));
  }
  view_ = all_;
}

Json Table::tableRecord(const std::string& method) const {
  Json entry = record(method);
  entry["table"] = name_;
  return entry;
}

HRESULT Table::SetColumns(LPSPropTagArray columns, ULONG flags) {
  Json entry = tableRecord("SetColumns");
  Json tags = Json::array();
  if (columns) {
    for (ULONG i = 0; i < columns->cValues; ++i) tags.push_back(hex32(columns->aulPropTag[i]));
  }
  entry["columns"] = tags;
  entry["flags"] = flags;
  HRESULT result = scriptedResult("IMAPITable::SetColumns", columns ? S_OK : MAPI_E_INVALID_PARAMETER);
  if (result >= 0) {
    // Copied, so the caller may free its tag array after the call.
    columns_.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
    hasColumns_ = true;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT Table::Restrict(LPSRestriction restriction, ULONG flags) {
  Json entry = tableRecord("Restrict");
  entry["restriction"] = restrictionJson(restriction);
  entry["flags"] = flags;
  HRESULT result = scriptedResult("IMAPITable::Restrict", S_OK);
  if (result >= 0) {
    view_.clear();
    // Filters the full list, not the current view, so a new restriction replaces the former one
    // instead of narrowing it.
    for (const Row& row : all_) {
      if (rowMatches(row, restriction)) view_.push_back(row);
    }
    cursor_ = 0;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT Table::FindRow(LPSRestriction restriction, BOOKMARK origin, ULONG flags) {
  Json entry = tableRecord("FindRow");
  entry["restriction"] = restrictionJson(restriction);
  entry["origin"] = origin;
  entry["flags"] = flags;
  HRESULT result = scriptedResult("IMAPITable::FindRow", S_OK);
  if (result >= 0) {
    // Any bookmark other than beginning or end means the current position. The search runs
    // forward, so starting from the end finds nothing.
    size_t start = origin == BOOKMARK_BEGINNING ? 0 : origin == BOOKMARK_END ? view_.size() : cursor_;
    bool found = false;
    for (size_t i = start; i < view_.size() && !found; ++i) {
      if (rowMatches(view_[i], restriction)) {
        cursor_ = i;
        found = true;
      }
    }
    // A failed search leaves the cursor where it was.
    if (!found) result = MAPI_E_NOT_FOUND;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT Table::QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) {
  Json entry = tableRecord("QueryRows");
  entry["rowCount"] = rowCount;
  entry["flags"] = flags;
  HRESULT result = scriptedResult("IMAPITable::QueryRows", S_OK);
  if (rows == nullptr) result = MAPI_E_INVALID_PARAMETER;
  if (result >= 0) {
    // A zero or negative count asks for no rows and yields an empty set, not an error.
    size_t count = rowCount > 0 ? static_cast<size_t>(rowCount) : 0;
    // Clamped to what is left: with 5 rows and the cursor at 3, asking for 10 gives 2.
    if (count > view_.size() - cursor_) count = view_.size() - cursor_;
    void* block = nullptr;
    SCODE allocated = allocateBuffer(static_cast<ULONG>(SRowSetSize(static_cast<ULONG>(count))), &block);
    if (allocated != S_OK) {
      result = allocated;
    } else {
      auto* set = static_cast<LPSRowSet>(block);
      // Grows by one per finished row, so when building a row fails, the set covers just the
      // complete ones and the cursor stops at the row that failed.
      set->cRows = 0;
      for (size_t i = 0; i < count; ++i) {
        SRow& row = set->aRow[i];
        if (buildPropArray(view_[cursor_ + i], hasColumns_ ? &columns_ : nullptr, &row.cValues, &row.lpProps) != S_OK) {
          break;
        }
        ++set->cRows;
      }
      cursor_ += set->cRows;
      entry["rows"] = set->cRows;
      *rows = set;
    }
  }
  if (result < 0 && rows != nullptr) *rows = nullptr;
  entry["result"] = result;
  logCall(entry);
  return result;
}

}  // namespace testmapi
