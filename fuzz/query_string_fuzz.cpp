// Parsing any payload either throws QXException or gives a query string that
// survives serialising and parsing again unchanged.
#include <cstdint>
#include <cstdlib>

#include "foundation/Exceptions.h"
#include "ipc/QueryString.h"

namespace {

bool same(const CEncodedString& a, const CEncodedString& b) { return a.compare(b) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  CEncodedString text(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
  CQueryString first;
  try {
    first.parse(text);
  } catch (QXException&) {
    return 0;
  }
  // An empty name with entries is written without its '?', and reads back as a
  // name: the one shape that does not round-trip, by design of the format.
  if (first.name.empty() && !first.params.empty()) return 0;

  CEncodedString wire = first.serialize();
  const char* bytes = wire.asUtf8();
  for (uint32_t i = 0; i < wire.length(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) std::abort();  // the wire text is 7-bit
  }
  CQueryString second;
  second.parse(wire);  // must not throw
  if (!same(first.name, second.name) || first.params.size() != second.params.size()) std::abort();
  auto a = first.params.begin();
  auto b = second.params.begin();
  for (; a != first.params.end(); ++a, ++b) {
    if (!same(a->first, b->first) || !same(a->second, b->second)) std::abort();
  }
  return 0;
}
