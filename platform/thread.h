// Threads, thread-local storage and (recursive) critical sections.
#pragma once

#include "platform/types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

constexpr DWORD STILL_ACTIVE = 259;             // GetExitCodeThread of a thread that is still running
constexpr DWORD CREATE_SUSPENDED = 0x00000004;  // not offered: CreateThread fails with ERROR_INVALID_PARAMETER

// The handle is signalled when the thread procedure has returned.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId);
HANDLE GetCurrentThread();  // a pseudo-handle, as on Windows
DWORD GetCurrentThreadId();
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;
DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
LPVOID TlsGetValue(DWORD index);  // sets the last error to ERROR_SUCCESS on success
BOOL TlsSetValue(DWORD index, LPVOID value);

// Opaque to callers; the record behind it is allocated by InitializeCriticalSection.
struct CRITICAL_SECTION {
  void* impl;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);  // recursive, as on Windows
void LeaveCriticalSection(LPCRITICAL_SECTION section);
