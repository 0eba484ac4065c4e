// Processes: the current one, and others opened by process ID so that waits can tell when they end.
#pragma once

#include "platform/types.h"

constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

// The handle is signalled once the process has ended (a zombie counts as ended).
// A pid that does not exist gives null and ERROR_INVALID_PARAMETER.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
HANDLE GetCurrentProcess();  // a pseudo-handle, as on Windows
DWORD GetCurrentProcessId();
// The process's arguments, program path first, joined by single blanks without quoting.
LPSTR GetCommandLineA();
// With a null module: the executable's absolute path with every '/' written as '\'.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR filename, DWORD size);
