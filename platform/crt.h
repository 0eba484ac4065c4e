// The parts of the C runtime the system relies on that Linux's does not have:
// bounded copies with the invalid-parameter handler, and wide (UTF-16) formatting
// and scanning.
#pragma once

#include <cstdarg>

#include "platform/types.h"

using _invalid_parameter_handler = void (*)(const char16_t* expression, const char16_t* function,
                                            const char16_t* file, unsigned int line, uintptr_t reserved);

// Installs a process-wide handler and returns the one it replaces.
_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler);
_invalid_parameter_handler _get_invalid_parameter_handler();

constexpr errno_t EINVAL_CRT = 22;
constexpr errno_t ERANGE_CRT = 34;
constexpr size_t _TRUNCATE = ~size_t{0};

// A refused copy calls the installed handler and returns its error code.
errno_t memcpy_s(void* destination, size_t destinationSize, const void* source, size_t count);
errno_t wcscpy_s(char16_t* destination, size_t destinationSize, const char16_t* source);
size_t wcslen16(const char16_t* text);

// Bounded wide formatting: %d, %ld, %u, %lu, %x, %02x, %%, %ls (UTF-16 text).
// With count _TRUNCATE a result that does not fit is cut and -1 returned.
int _vsnwprintf_s(char16_t* buffer, size_t sizeOfBuffer, size_t count, const char16_t* format, va_list args);
int _snwprintf_s(char16_t* buffer, size_t sizeOfBuffer, size_t count, const char16_t* format, ...);
// Wide formatted output to standard output, written as UTF-8.
int vwprintf_s(const char16_t* format, va_list args);
int wprintf_s(const char16_t* format, ...);
// Wide scanning: %d, %u, %ld, %lu, %x and literal text; the Windows meaning of
// "%ul" (an unsigned number followed by a literal l). Returns the fields converted.
int swscanf_s(const char16_t* buffer, const char16_t* format, ...);
int vswscanf_s(const char16_t* buffer, const char16_t* format, va_list args);
