// Any bytes as a registry export file: the reader never fails, and what it
// reads is well-formed: every key path and value name in its folded form, and
// every key found again by its path, every value by its key and name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/registry_file.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  using namespace postern::platform;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const RegistryHive hive = ParseRegistryFile(bytes, u"HKEY_CURRENT_USER");
  check(hive.hasKey(u""));
  for (const auto& [path, values] : hive.keys) {
    check(FoldRegistryPath(path) == path);
    check(hive.hasKey(path));
    for (const auto& [name, value] : values) {
      check(FoldRegistryName(name) == name);
      check(hive.findValue(path, name) == &value);
    }
  }
  // Folding is idempotent on whatever text the file holds.
  const std::u16string wide(bytes.begin(), bytes.end());
  const std::u16string folded = FoldRegistryPath(wide);
  check(FoldRegistryPath(folded) == folded);
  return 0;
}
