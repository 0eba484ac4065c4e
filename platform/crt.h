// The parts of the C runtime the system relies on that Linux's does not have:
// bounded copies with the invalid-parameter handler, and wide (UTF-16) formatting
// and scanning.
#pragma once

#include <cstdarg>

#include "platform/types.h"

using _invalid_parameter_handler = void (*)(const char16_t* expression, const char16_t* function, const char16_t* file,
                                            unsigned int line, uintptr_t reserved);

// Installs a process-wide handler and returns the one it replaces. The handler
// is called (with the checked expression and the function's name, no file and
// line 0) when a function below meets a bad argument; the function then returns
// its error code. While no handler is installed, a bad argument ends the process,
// as the Windows runtime does.
_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler);
_invalid_parameter_handler _get_invalid_parameter_handler();

constexpr errno_t EINVAL_CRT = 22;
constexpr errno_t ERANGE_CRT = 34;
constexpr size_t _TRUNCATE = ~size_t{0};

// A refused copy calls the installed handler and returns its error code.
// memcpy_s: a count of 0 copies nothing and succeeds; a null destination gives
// EINVAL; a null source gives EINVAL and a count beyond destinationSize ERANGE,
// both after zeroing the whole destination.
errno_t memcpy_s(void* destination, size_t destinationSize, const void* source, size_t count);
// wcscpy_s: a null destination or a size of 0 gives EINVAL; a null source
// EINVAL and a source that does not fit ERANGE, both leaving an empty text.
errno_t wcscpy_s(char16_t* destination, size_t destinationSize, const char16_t* source);
// The reentrant tokenizer: splits `text` (null to go on where `*context` left
// off) at any byte of `delimiters`, writing a terminator over the delimiter
// that ends each token and keeping the position in *context, so that every
// caller has its own. Runs of delimiters and delimiters at either end give no
// token. Returns the next token, or null at the end. A null `delimiters` or
// `context`, or a null `text` with a null *context, calls the handler and
// returns null (errno EINVAL).
char* strtok_s(char* text, const char* delimiters, char** context);

// Bounded wide formatting. Conversions: %d %i %u %x %X %o %c %s %ls %hs %p %%,
// with the flags - + space 0 #, a width and a precision (digits or *) and the
// length prefixes h, l, ll and I64. Wide formats follow Windows: %s and %ls take
// UTF-16 text (char16_t*), %hs narrow Windows-1252 text; a null text prints
// "(null)". Windows' long is 32-bit, so %ld, %lu and %lx take a 32-bit int or
// unsigned (LONG, DWORD), not a Linux long; %lld and %I64d take 64 bits.
// At most `count` units are written (sizeOfBuffer - 1 for _TRUNCATE) and the
// result is always terminated. A result that does not fit: with _TRUNCATE or
// a count below sizeOfBuffer it is cut and -1 returned; otherwise the buffer
// is emptied, the handler called and -1 returned (errno ERANGE). A bad argument
// or an unknown conversion calls the handler and returns -1 with errno EINVAL.
// Returns the units written, terminator excluded.
int _vsnwprintf_s(char16_t* buffer, size_t sizeOfBuffer, size_t count, const char16_t* format, va_list args);
int _snwprintf_s(char16_t* buffer, size_t sizeOfBuffer, size_t count, const char16_t* format, ...);
// Wide formatted output to standard output, written as UTF-8 (and flushed).
// Returns the UTF-16 units formatted, or -1 (a null or bad format calls the handler).
int vwprintf_s(const char16_t* format, va_list args);
int wprintf_s(const char16_t* format, ...);
// Wide scanning: %d %i %u %x %X %o %n and %%, with *, a width and the length
// prefixes h, l, ll and I64; white space in the format matches any white space
// (none included); other characters must match exactly. Numeric conversions skip
// leading white space first. %d and %u store 32 bits (int*, unsigned*), and so
// do %ld and %lu (Windows' long is 32-bit: LONG*, DWORD*); %hd 16 and %lld 64.
// "%ul" is Windows' meaning: an unsigned number followed by a literal 'l'.
// Returns the fields converted and stored, or EOF (-1) when the input ends
// before the first conversion; a null argument calls the handler and returns -1.
int swscanf_s(const char16_t* buffer, const char16_t* format, ...);
int vswscanf_s(const char16_t* buffer, const char16_t* format, va_list args);
