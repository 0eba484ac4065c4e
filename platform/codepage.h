// Conversion between the ANSI code page (Windows-1252), UTF-8 and UTF-16.
#pragma once

#include "platform/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// Reported when MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS meets ill-formed input.
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;

// With a source length of -1 the terminator is converted and counted too.
// A zero destination size asks for the size needed.
// Both return the units written (or needed), or 0 with the last error set:
// ERROR_INVALID_PARAMETER (bad pointers or sizes, unknown code page),
// ERROR_INVALID_FLAGS, ERROR_INSUFFICIENT_BUFFER (destination too small; its
// contents are then unspecified) or ERROR_NO_UNICODE_TRANSLATION.
//
// Code page 0 is Windows-1252; its five undefined bytes 0x81, 0x8D, 0x8F, 0x90
// and 0x9D map to U+0081, U+008D, U+008F, U+0090 and U+009D and back. With flags
// 0, ill-formed UTF-8 becomes one U+FFFD per maximal ill-formed subpart, an
// unpaired surrogate becomes U+FFFD (EF BF BD) in UTF-8, and a character that
// Windows-1252 cannot hold becomes the default character ('?' unless given;
// a surrogate pair counts as one character), with *usedDefaultChar set when
// asked. For UTF-8, defaultChar and usedDefaultChar must be null.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR destination,
                        int destinationSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR destination,
                        int destinationSize, LPCSTR defaultChar, LPBOOL usedDefaultChar);
