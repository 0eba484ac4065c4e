// The paths of a SendMail "attachment" value and the file name an attachment
// carries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The value must fit this many UTF-16 units with its terminator; a longer one
// names no attachment at all.
constexpr size_t kAttachmentValueUnits = 52200;
// Paths taken from one value; those after the 200th are not attached (nor put
// to the policy checker), which bounds the work one request can cause.
constexpr size_t kMaxAttachmentPaths = 200;
// A file name, its extension and the two joined each fit this many units with
// their terminator.
constexpr size_t kFileNameUnits = 256;

// The value split at ';'. Runs of separators, and separators at either end,
// give no empty paths.
std::vector<std::u16string> SplitAttachmentPaths(std::u16string_view value);

// The path's last component (the text after its last '\' or '/', or after a
// leading drive such as "C:"),
// split at its last dot into a name and an extension with the dot, and joined
// again. Empty when either part, or the two joined, does not fit in
// kFileNameUnits units with a terminator.
std::u16string AttachmentFileName(std::u16string_view path);
