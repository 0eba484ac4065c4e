#include "mail/DefaultProfileName.h"

#include "foundation/VDSafeAPIs.h"
#include "mail/MapiAllocator.h"
#include "mapi/Flags.h"
#include "mapi/Tags.h"

namespace {

constexpr size_t kProfileNameBound = 256;  // names of 256 characters or more are not used

// The profile table's first column, when it is a usable 8-bit name.
bool takeProfileName(LPSRowSet rows, CEncodedString& answer) {
  if (rows == nullptr || rows->cRows == 0 || rows->aRow[0].cValues == 0 || rows->aRow[0].lpProps == nullptr) {
    return false;
  }
  const SPropValue& first = rows->aRow[0].lpProps[0];
  if (PROP_TYPE(first.ulPropTag) != PT_STRING8 || first.Value.lpszA == nullptr) return false;
  size_t length = VDstrnlen_safe(first.Value.lpszA, kProfileNameBound);
  if (length == 0 || length >= kProfileNameBound) return false;
  // Valid UTF-8 with a multi-byte sequence is taken as UTF-8, anything else as ANSI.
  answer = CEncodedString::utf8Copy(CEncodedString(first.Value.lpszA));
  return true;
}

}  // namespace

void handleAutoCompleteFileName(CMapiRequestContext& context, QueryParams& output) {
  QueryParams result;
  CEncodedString answer;
  auto proposal = context.request.find(CEncodedString("displayName"));
  if (proposal != context.request.end()) answer = proposal->second;

  LPPROFADMIN profileAdmin = nullptr;
  LPMAPITABLE table = nullptr;
  LPSRowSet rows = nullptr;
  try {
    // A library without MAPIAdminProfiles has no profiles to offer.
    if (context.adminProfiles != nullptr && context.adminProfiles(0, &profileAdmin) >= 0 && profileAdmin != nullptr &&
        profileAdmin->GetProfileTable(0, &table) >= 0 && table != nullptr) {
      SPropValue isDefault{};
      isDefault.ulPropTag = PR_DEFAULT_PROFILE;
      isDefault.Value.b = 1;
      SRestriction restriction{};
      restriction.rt = RES_PROPERTY;
      restriction.res.resProperty.relop = RELOP_EQ;
      restriction.res.resProperty.ulPropTag = PR_DEFAULT_PROFILE;
      restriction.res.resProperty.lpProp = &isDefault;
      if (table->Restrict(&restriction, TBL_BATCH) >= 0 && table->FindRow(&restriction, BOOKMARK_BEGINNING, 0) >= 0 &&
          table->QueryRows(1, 0, &rows) >= 0) {
        takeProfileName(rows, answer);
      }
    }
  } catch (...) {
    // Whatever failed, the answer stays the viewer's proposal.
  }
  FreeRowSet(context.allocator, rows);
  if (table != nullptr) table->Release();
  if (profileAdmin != nullptr) profileAdmin->Release();

  result[CEncodedString("displayName")] = answer;
  for (const auto& entry : result) output[entry.first] = entry.second;
}
