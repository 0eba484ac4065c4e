/*
 * Cuts a request value into paths and reduces a path to its file name, both on UTF-16 views;
 * over-long text gives an empty result, not a shortened one.
 */
#include "mail/AttachmentPaths.h"

std::vector<std::u16string> SplitAttachmentPaths(std::u16string_view value) {
  std::vector<std::u16string> paths;
  if (value.size() >= kAttachmentValueUnits) return paths;
  size_t start = 0;
  while (start < value.size() && paths.size() < kMaxAttachmentPaths) {
    size_t end = value.find(u';', start);
    if (end == std::u16string_view::npos) end = value.size();
    if (end > start) paths.emplace_back(value.substr(start, end - start));
    // For "a;;b" start goes 0, 2, 3, and the empty piece at 2 is skipped; after the last piece it
    // is size + 1, which ends the loop.
    start = end + 1;
  }
  return paths;
}

std::u16string AttachmentFileName(std::u16string_view path) {
  // A drive is the first two units when the second is a colon, as in "C:".
  if (path.size() >= 2 && path[1] == u':') path.remove_prefix(2);
  const size_t separator = path.find_last_of(u"\\/");
  const std::u16string_view component = separator == std::u16string_view::npos ? path : path.substr(separator + 1);
  const size_t dot = component.rfind(u'.');
  const std::u16string_view name = dot == std::u16string_view::npos ? component : component.substr(0, dot);
  const std::u16string_view extension =
      dot == std::u16string_view::npos ? std::u16string_view() : component.substr(dot);
  // A 250-unit name with a 6-unit extension passes the first two tests, but the two join to 256
  // and are refused.
  if (name.size() >= kFileNameUnits || extension.size() >= kFileNameUnits || component.size() >= kFileNameUnits) {
    return {};
  }
  return std::u16string(component);
}
