// The reader of registry export files: the bytes of one file into the keys and
// values of one hive. It never fails: what does not parse is passed over.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace postern::platform {

struct RegistryValue {
  DWORD type = 0;
  std::vector<BYTE> data;  // as RegQueryValueExW hands it out
};

class RegistryHive {
 public:
  // `path` is a key below the hive, components separated by '\'; case and empty
  // components do not matter. The hive's root always exists; a key exists when
  // the file names it or a key below it.
  bool hasKey(std::u16string_view path) const;
  // The value `name` ("" for the default value) of the key `path`, or null.
  const RegistryValue* findValue(std::u16string_view path, std::u16string_view name) const;

  // Keys by their folded path, each with its values by folded name.
  std::map<std::u16string, std::map<std::u16string, RegistryValue>> keys;
};

// The canonical form of a key path or value name: ASCII and Latin-1 letters in
// lower case, components joined by single '\' without empty ones.
std::u16string FoldRegistryPath(std::u16string_view path);
std::u16string FoldRegistryName(std::u16string_view name);

// Reads the sections under `hiveName` (e.g. "HKEY_CURRENT_USER"); sections of
// other hives are skipped. The bytes are UTF-16LE when they start with FF FE,
// otherwise UTF-8 (an EF BB BF mark skipped). The editor's first line
// ("Windows Registry Editor Version 5.00" or "REGEDIT4") is expected but not
// required. Values: "name"="text" (with \" and \\), "name"=dword:hhhhhhhh,
// "name"=hex:hh,hh,… and "name"=hex(t):… with '\' continuing a line, @ for the
// default value, "name"=- removing one; [-key] removes a key and what is below it.
RegistryHive ParseRegistryFile(std::string_view bytes, std::u16string_view hiveName);

}  // namespace postern::platform
