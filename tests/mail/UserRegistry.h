// A user.reg of the test's own, named by POSTERN_REGISTRY_FILE for this process
// and the children it starts, written in UTF-8 or UTF-16LE with its mark.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TempFolder.h"

namespace postern::testing {

class UserRegistry {
 public:
  enum Encoding { Utf8, Utf16 };

  UserRegistry() : folder("postern-userreg"), path(folder.file("user.reg")) {
    setenv("POSTERN_REGISTRY_FILE", path.c_str(), 1);
  }
  ~UserRegistry() { unsetenv("POSTERN_REGISTRY_FILE"); }
  UserRegistry(const UserRegistry&) = delete;
  UserRegistry& operator=(const UserRegistry&) = delete;

  // `text` is 7-bit; in UTF-16 every byte becomes a unit, after FF FE.
  void write(const std::string& text, Encoding encoding) const {
    std::string bytes;
    if (encoding == Utf16) {
      bytes = "\xFF\xFE";
      for (char c : text) {
        bytes.push_back(c);
        bytes.push_back('\0');
      }
    } else {
      bytes = text;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  void remove() const { std::filesystem::remove(path); }

  TempFolder folder;
  std::string path;
};

// The editor's file holding one value under the product's Sendmail key.
// `product` is "Korvex Pellux" or "Pellux Lite"; `value` as the file writes it.
inline std::string SendmailSetting(const std::string& product, const std::string& name, const std::string& value,
                                   const std::string& lineEnd = "\r\n") {
  return "Windows Registry Editor Version 5.00" + lineEnd + lineEnd + "[HKEY_CURRENT_USER\\Software\\Korvex\\" +
         product + "\\11.0\\Sendmail]" + lineEnd + "\"" + name + "\"=" + value + lineEnd;
}

}  // namespace postern::testing
