#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "platform/linux/wide_text.h"
#include "platform/shell.h"
#include "text/Utf.h"

using namespace postern::platform;

namespace {

// The last component of a Linux path; "/" for the root.
std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // "/" and "///" both end here; the substr below would give them an empty name.
  if (path == "/") return path;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD, SHFILEINFOW* info, UINT infoSize, UINT flags) {
  if (path == nullptr || info == nullptr || infoSize < sizeof(SHFILEINFOW) || flags != SHGFI_DISPLAYNAME) return 0;
  const std::string name = postern::text::Utf16ToUtf8(WideView(path)).value_or(std::string());
  struct stat status;
  if (name.empty() || stat(name.c_str(), &status) != 0) return 0;
  // A part of a converted path, and so well formed.
  const std::u16string display = postern::text::Utf8ToUtf16Replacing(BaseName(name));
  const size_t units = std::min<size_t>(display.size(), MAX_PATH - 1);
  std::copy_n(display.begin(), units, info->szDisplayName);
  info->szDisplayName[units] = u'\0';
  return 1;
}
