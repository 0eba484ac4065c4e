// The property values of one object and MAPI's IMAPIProp calls on them.
// GetProps answers from the bag (a missing tag: PT_ERROR MAPI_E_NOT_FOUND and
// MAPI_W_ERRORS_RETURNED); SetProps keeps every value it can and reports the
// others as problems; values whose tag is 0 (a zero-filled SPropValue), PR_NULL
// and PT_ERROR values are passed over, neither kept nor a problem.
#pragma once

#include <functional>
#include <vector>

#include "provider/mapi/PropertyValue.h"

namespace postern::provider {

class PropertyBag {
 public:
  // The problem code for a tag an object does not let its caller set, or 0.
  using Refusal = std::function<SCODE(ULONG tag)>;

  // Replaces the value of the same property identifier, whatever its type.
  void set(PropertyValue value);
  const PropertyValue* find(ULONG tag) const { return FindValue(values_, tag); }
  bool erase(ULONG tag);
  const PropertyRow& values() const { return values_; }

  HRESULT getProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) const;
  HRESULT setProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems, const Refusal& refusal);
  HRESULT getPropList(ULONG flags, LPSPropTagArray* tags) const;
  HRESULT deleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems, const Refusal& refusal);

 private:
  PropertyRow values_;  // in the order first set
};

// A problem array of MAPI memory for `found`, into *problems when asked for and
// there are any (else null there).
HRESULT ReportProblems(const std::vector<SPropProblem>& found, LPSPropProblemArray* problems);

}  // namespace postern::provider
