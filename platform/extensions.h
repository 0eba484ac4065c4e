// The calls of the platform layer that Win32 does not have: what the system and
// its tests need on Linux where Windows offers a mechanism of its own.
#pragma once

#include <string>

#include "platform/types.h"

// Units of a UTF-16 text before its terminator; 0 for a null text. (The C
// library's wcslen counts wchar_t, 32 bits on Linux.)
size_t wcslen16(const char16_t* text);

// Makes the calling thread impersonate the given uid until RevertToSelf: what
// OpenThreadToken then reports. Windows impersonates a client's token instead.
BOOL ImpersonateUid(DWORD uid);

// For tests: the major version GetVersionExA reports from now on; 0 restores
// the process default. That default is 10, or the value of the environment
// variable POSTERN_REPORTED_OS_MAJOR_VERSION (read once, at the first query),
// which sets it for a whole process and its children.
void SetReportedOsMajorVersionForTesting(DWORD major);

// For tests: while TRUE, CreateThread fails as when the process has reached
// its limit of threads or address space (ERROR_NOT_ENOUGH_MEMORY).
void SetThreadCreationFailureForTesting(BOOL fail);

// Removes what a pipe server that was killed left of the pipe "\\.\pipe\NAME":
// the name's socket file, when no process listens on it any more. TRUE when
// the name is free afterwards (removed, or nothing was there); FALSE with
// ERROR_PIPE_BUSY while some process serves it, or the error of the path.
// Windows frees a pipe's name with its last handle.
BOOL RemoveStalePipeW(LPCWSTR name);

// Why a pipe path could not be served or opened after CreateNamedPipe or
// CreateFileW failed with `error`, as one line for a person: which directory
// is unsafe and how (a symbolic link, another owner, open to others), which
// name is in use and by whom, or which name is not valid. Windows has no
// pipe directory to blame.
std::string DescribePipeFailure(LPCSTR pipePath, DWORD error);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that the
// descriptors the process opens next (an event's, a pipe's) never become its
// standard input, output or error. For the start of main; Windows gives a
// process without standard handles null handles instead.
void OpenClosedStandardDescriptors();

// A write to a pipe or socket whose reader has gone then fails (EPIPE, which
// the layer reports as ERROR_NO_DATA) instead of ending the process with
// SIGPIPE, as on Windows. For the start of main; the programs the process
// starts still get the default action.
void IgnoreBrokenPipeSignal();

// A write past the file size limit (RLIMIT_FSIZE, a shell's `ulimit -f`) then
// fails (EFBIG) instead of ending the process with SIGXFSZ, so that a request
// that fills a file is answered with its error. For the start of main; the
// programs the process starts still get the default action.
void IgnoreFileSizeSignal();
