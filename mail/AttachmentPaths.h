// The paths of a SendMail "attachment" value and the file name an attachment
// carries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/RequestLimits.h"

// A file name, its extension and the two joined each fit this many units with
// their terminator.
constexpr size_t kFileNameUnits = 256;

// The value split at ';', within the bounds of ipc/RequestLimits.h (a value of
// kAttachmentValueUnits units or more gives no paths; kMaxAttachmentPaths paths
// at most). Runs of separators, and separators at either end, give no empty paths.
std::vector<std::u16string> SplitAttachmentPaths(std::u16string_view value);

// The path's last component (the text after its last '\' or '/', or after a
// leading drive such as "C:"),
// split at its last dot into a name and an extension with the dot, and joined
// again. Empty when either part, or the two joined, does not fit in
// kFileNameUnits units with a terminator.
std::u16string AttachmentFileName(std::u16string_view path);
