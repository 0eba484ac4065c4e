// Parsing any payload either throws QXException or gives a query string that
// survives serialising and parsing again unchanged. Parsing the bytes in place,
// and taking them over with the zero after them as the broker does, agrees
// with parsing their string, and the UTF-8 written straight agrees with the
// serialised text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "foundation/Exceptions.h"
#include "ipc/QueryString.h"

namespace {

bool same(const CEncodedString& a, const CEncodedString& b) { return a.compare(b) == 0; }

bool same(const CQueryString& a, const CQueryString& b) {
  if (!same(a.name, b.name) || a.params.size() != b.params.size()) return false;
  auto x = a.params.begin();
  auto y = b.params.begin();
  for (; x != a.params.end(); ++x, ++y) {
    if (!same(x->first, y->first) || !same(x->second, y->second)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  CEncodedString text(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
  CQueryString first;
  CQueryString inPlace;
  bool threw = false;
  bool threwInPlace = false;
  try {
    first.parse(text);
  } catch (QXException&) {
    threw = true;
  }
  try {
    inPlace.parseText(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
  } catch (QXException&) {
    threwInPlace = true;
  }
  if (threw != threwInPlace || !same(first, inPlace)) std::abort();
  CQueryString taken;
  bool threwTaken = false;
  std::unique_ptr<char[]> payload(new char[size + 1]());
  if (size > 0) std::memcpy(payload.get(), data, size);
  try {
    taken.parseTaken(std::move(payload), static_cast<uint32_t>(size + 1));
  } catch (QXException&) {
    threwTaken = true;
  }
  if (threw != threwTaken || !same(first, taken)) std::abort();
  if (threw) return 0;
  // An empty name with entries is written without its '?', and reads back as a
  // name: the one shape that does not round-trip, by design of the format.
  if (first.name.empty() && !first.params.empty()) return 0;

  CEncodedString wire = first.serialize();
  const char* bytes = wire.asUtf8();
  for (uint32_t i = 0; i < wire.length(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) std::abort();  // the wire text is 7-bit
  }
  std::string direct(first.serializedSize(), '\0');
  first.serializeUtf8(reinterpret_cast<unsigned char*>(direct.data()));
  if (direct != std::string(bytes, wire.length())) std::abort();
  CQueryString second;
  second.parse(wire);  // must not throw
  if (!same(first, second)) std::abort();
  return 0;
}
