// Finding a property among the values MAPI hands out with an entry or a row.
#pragma once

#include "mapi/Types.h"

// The last value of `tag` among `count` values (null values allowed), or null.
inline const SPropValue* FindProperty(const SPropValue* values, ULONG count, ULONG tag) {
  const SPropValue* found = nullptr;
  if (values == nullptr) return nullptr;
  for (ULONG i = 0; i < count; ++i) {
    if (values[i].ulPropTag == tag) found = &values[i];
  }
  return found;
}
