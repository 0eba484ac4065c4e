// Bounded helpers for zero-terminated narrow texts. None reads or writes past
// its bound; misuse is reported through VDReportInvalidParameter and answered
// with a defined result instead of a failure.
#pragma once

#include <cstddef>
#include <cstdint>

// Length in bytes, at most maxSize. A null text reports "Bad parameter" and
// gives 0; a text that reaches maxSize reports "String greater than maxSize".
size_t VDstrnlen_safe(const char* text, size_t maxSize);

// Copies with the terminator; a source that does not fit is cut (at most
// destinationSize - 1 bytes, always terminated) and "Destination too small"
// reported. Returns 0, or -1 on a null pointer ("Bad parameter").
int VDstrcpy_safe(char* destination, size_t destinationSize, const char* source);
// As above, copying at most `count` bytes of text.
int VDstrncpy_safe(char* destination, size_t destinationSize, const char* source, size_t count);

// A copy allocated with malloc (free it with free), or null when out of memory.
// A null source gives an empty copy.
char* DuplicateNarrowText(const char* source);

// Writes the two report lines to standard output. Has the shape of the runtime's
// invalid-parameter handler, and serves as one.
void VDReportInvalidParameter(const char16_t* expression, const char16_t* function, const char16_t* file,
                              unsigned int line, uintptr_t reserved);
