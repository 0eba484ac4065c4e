/*
 * Writes a text property wide first and repeats it in 8-bit form only if the problem array shows
 * that the wide form was refused.
 */
#include "mail/MessageText.h"

#include "mail/ScopedMapi.h"
#include "mapi/Interfaces.h"

const SPropProblem* FindProblem(const SPropProblemArray* problems, SCODE code) {
  for (ULONG i = 0; problems != nullptr && i < problems->cProblem; ++i) {
    if (problems->aProblem[i].scode == code) return &problems->aProblem[i];
  }
  return nullptr;
}

void SetMessageText(CMapiRequestContext& context, LPMESSAGE message, ULONG wideTag, ULONG narrowTag,
                    const CEncodedString& text) {
  CEncodedString wide(text);
  SPropValue value{};
  value.ulPropTag = wideTag;
  value.Value.lpszW = const_cast<char16_t*>(wide.asWide());
  ScopedBuffer<SPropProblemArray> problems(context.allocator);
  context.status = message->SetProps(1, &value, problems.out());
  // SetProps can succeed as a whole and still refuse single properties, so a good status alone
  // does not prove the text was stored; the problem array has to be searched too.
  if (context.status < 0 || FindProblem(problems.get(), MAPI_E_BAD_CHARWIDTH) == nullptr) return;
  CEncodedString narrow = CEncodedString::utf8Copy(text);
  if (narrow.empty()) return;
  value = SPropValue{};
  value.ulPropTag = narrowTag;
  value.Value.lpszA = const_cast<char*>(narrow.asUtf8());
  context.status = message->SetProps(1, &value, nullptr);
}
