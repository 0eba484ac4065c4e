// Tokens, SIDs and security descriptors. A user's SID text is S-1-22-1-<uid>.
#pragma once

#include "platform/types.h"

constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD SDDL_REVISION_1 = 1;
// What the SDDL conversion reports for a revision other than SDDL_REVISION_1.
constexpr DWORD ERROR_UNKNOWN_REVISION = 1305;

enum TOKEN_INFORMATION_CLASS { TokenUser = 1 };

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};

// Fails with ERROR_NO_TOKEN unless the thread impersonates.
BOOL OpenThreadToken(HANDLE thread, DWORD desiredAccess, BOOL openAsSelf, PHANDLE token);
// The token of the process's effective uid.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD infoLength,
                         LPDWORD returnLength);
// The text is allocated with LocalAlloc; the caller frees it with LocalFree.
BOOL ConvertSidToStringSidA(PSID sid, LPSTR* text);
// Parses SDDL (owner, group, DACL, SACL); malformed text gives ERROR_INVALID_PARAMETER.
// The descriptor is allocated with LocalAlloc; the caller frees it with LocalFree.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor,
                                                          ULONG* length);

// Ends the calling thread's impersonation (see ImpersonateUid in platform/extensions.h).
BOOL RevertToSelf();
