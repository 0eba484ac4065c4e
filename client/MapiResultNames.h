// MAPI's names for the result codes the broker reports as "error".
#pragma once

#include <cstdint>
#include <string>

// "MAPI_E_USER_CANCEL" for 0x80040113, "S_OK" for 0; empty for a code the table
// does not know.
std::string MapiResultName(int32_t code);
// The name and the code for messages: "MAPI_E_USER_CANCEL (0x80040113)", or
// "0x12345678" alone for an unknown code.
std::string DescribeMapiResult(int32_t code);
