/*
 * Stores an object's properties in a small ordered list and answers the MAPI property calls from
 * it. Values are matched by identifier when set or erased, so a property is held once whatever its
 * type. Setting and deleting first ask the owner's refusal function, collect a problem for each
 * tag that fails, and pass them to ReportProblems at the end.
 */
#include "provider/mapi/PropertyBag.h"

#include "mapi/Codes.h"
#include "provider/mapi/Buffers.h"

namespace postern::provider {

// A replaced value keeps its place; a new one goes to the end.
void PropertyBag::set(PropertyValue value) {
  for (PropertyValue& held : values_) {
    if (held.id() == value.id()) {
      held = std::move(value);
      return;
    }
  }
  values_.push_back(std::move(value));
}

bool PropertyBag::erase(ULONG tag) {
  for (auto it = values_.begin(); it != values_.end(); ++it) {
    if (it->id() == PROP_ID(tag)) {
      values_.erase(it);
      return true;
    }
  }
  return false;
}

HRESULT PropertyBag::getProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) const {
  if (count == nullptr || values == nullptr) return MAPI_E_INVALID_PARAMETER;
  *count = 0;
  *values = nullptr;
  std::vector<ULONG> columns;
  // With no tag list the column pointer below stays null, unlike an empty list, which asks for no
  // columns.
  if (tags != nullptr) columns.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
  bool missing = false;
  SCODE built = BuildPropArray(values_, tags != nullptr ? &columns : nullptr, flags, count, values, &missing);
  if (built != S_OK) return built;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT PropertyBag::setProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems, const Refusal& refusal) {
  if (problems != nullptr) *problems = nullptr;
  if (values == nullptr && count != 0) return MAPI_E_INVALID_PARAMETER;
  std::vector<SPropProblem> found;
  try {
    for (ULONG i = 0; i < count; ++i) {
      const SPropValue& value = values[i];
      const ULONG type = PROP_TYPE(value.ulPropTag);
      // Skipped before the refusal is asked, so these placeholders never become problems.
      if (value.ulPropTag == 0 || value.ulPropTag == PR_NULL || type == PT_ERROR) continue;
      SCODE problem = refusal ? refusal(value.ulPropTag) : 0;
      PropertyValue copy;
      if (problem == 0) problem = PropertyValue::FromMapi(value, copy);
      if (problem != 0) {
        // The index is the position in the caller's array, skipped entries included: if entry 0 is
        // PR_NULL and entry 1 is refused, the problem carries index 1.
        found.push_back({i, value.ulPropTag, problem});
        continue;
      }
      set(std::move(copy));
    }
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  // Refused values do not make the call fail; they show only in the problem array.
  return ReportProblems(found, problems);
}

HRESULT PropertyBag::getPropList(ULONG, LPSPropTagArray* tags) const {
  if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
  *tags = AllocateRecord<SPropTagArray>(SPropTagArraySize(static_cast<ULONG>(values_.size())));
  if (*tags == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  (*tags)->cValues = static_cast<ULONG>(values_.size());
  // An empty bag still gives an array, with a count of 0.
  for (size_t i = 0; i < values_.size(); ++i) (*tags)->aulPropTag[i] = values_[i].tag();
  return S_OK;
}

HRESULT PropertyBag::deleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems, const Refusal& refusal) {
  if (problems != nullptr) *problems = nullptr;
  if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::vector<SPropProblem> found;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    SCODE problem = refusal ? refusal(tag) : 0;
    // The type part of the tag is ignored when erasing, and a property that is not held is
    // reported as a problem.
    if (problem == 0 && !erase(tag)) problem = MAPI_E_NOT_FOUND;
    if (problem != 0) found.push_back({i, tag, problem});
  }
  return ReportProblems(found, problems);
}

HRESULT ReportProblems(const std::vector<SPropProblem>& found, LPSPropProblemArray* problems) {
  // A caller that passed no pointer gets S_OK and no sign of the problems.
  if (problems == nullptr || found.empty()) return S_OK;
  auto* array = AllocateRecord<SPropProblemArray>(SPropProblemArraySize(static_cast<ULONG>(found.size())));
  if (array == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  array->cProblem = static_cast<ULONG>(found.size());
  for (size_t i = 0; i < found.size(); ++i) array->aProblem[i] = found[i];
  *problems = array;
  return S_OK;
}

}  // namespace postern::provider
