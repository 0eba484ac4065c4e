// The provider's call log: one JSON object per line, appended to the file that
// POSTERN_TEST_MAPI_LOG names (nothing is written when it is unset). Each line
// is one write() on an O_APPEND descriptor, so lines of several threads, loads
// and processes never interleave.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace testmapi {

using Json = nlohmann::ordered_json;

// Adds "thread" (the kernel thread id) and writes the line.
void logCall(Json entry);
// A record for `call`, ready for arguments; pass it to logCall when complete.
Json callRecord(const std::string& call);
// Hexadecimal text of a 32-bit value, for tags and flags where hex reads better.
std::string hex32(unsigned long value);

}  // namespace testmapi
