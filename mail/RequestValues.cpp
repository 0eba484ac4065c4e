#include "mail/RequestValues.h"

#include <cstring>

namespace {

template <class Number>
Number scanned(const QueryParams& request, const char* key, const char* format) {
  auto found = request.find(CEncodedString(key));
  if (found == request.end()) return 0;
  Number number = 0;
  CEncodedString value(found->second);
  if (value.scan(CEncodedString(format), &number) != 1) number = 0;
  return number;
}

}  // namespace

int32_t ReadRequestSigned(const QueryParams& request, const char* key) { return scanned<int32_t>(request, key, "%d"); }

ULONG ReadRequestUnsigned(const QueryParams& request, const char* key) { return scanned<ULONG>(request, key, "%ul"); }

std::vector<char> RequestUtf8Copy(const QueryParams& request, const char* key) {
  auto found = request.find(CEncodedString(key));
  if (found == request.end()) return {};
  CEncodedString value = CEncodedString::utf8Copy(found->second);
  const char* text = value.asUtf8();
  std::vector<char> copy(value.length() + 2, '\0');
  std::memcpy(copy.data(), text, value.length());
  return copy;
}
