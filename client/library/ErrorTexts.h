// The texts of postern::errc, shared by its error category and postern.h's
// postern_status_text, which must hand out pointers that stay valid.
#pragma once

// Null for a code that is not one of postern::errc.
const char* PosternErrorText(int code);
