// The entry points of mapi32, exported as C functions and found by name at run
// time. Nothing of MAPI is linked into the broker.
#pragma once

#include "mapi/Interfaces.h"

using LPMAPIINITIALIZE = HRESULT (*)(LPVOID initRecord);
using LPMAPIUNINITIALIZE = void (*)();
using LPMAPILOGONEX = HRESULT (*)(ULONG_PTR uiParam, LPSTR profileName, LPSTR password, FLAGS flags,
                                  LPMAPISESSION* session);
using LPMAPIALLOCATEBUFFER = SCODE (*)(ULONG size, LPVOID* buffer);
// A block chained to `object`'s, freed with it.
using LPMAPIALLOCATEMORE = SCODE (*)(ULONG size, LPVOID object, LPVOID* buffer);
using LPMAPIFREEBUFFER = ULONG (*)(LPVOID buffer);
using LPMAPIADMINPROFILES = HRESULT (*)(ULONG flags, LPPROFADMIN* profileAdmin);

inline constexpr const char kMapiLibraryName[] = "mapi32.dll";
inline constexpr const char kMAPIInitializeName[] = "MAPIInitialize";
inline constexpr const char kMAPIUninitializeName[] = "MAPIUninitialize";
inline constexpr const char kMAPILogonExName[] = "MAPILogonEx";
inline constexpr const char kMAPIAllocateBufferName[] = "MAPIAllocateBuffer";
inline constexpr const char kMAPIAllocateMoreName[] = "MAPIAllocateMore";
inline constexpr const char kMAPIFreeBufferName[] = "MAPIFreeBuffer";
inline constexpr const char kMAPIAdminProfilesName[] = "MAPIAdminProfiles";
