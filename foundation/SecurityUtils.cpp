/*
 * Builds a security descriptor for the current user by way of text. The user's SID is read from a
 * token, turned into a string, spliced into a descriptor string and converted by the system.
 * Guards hold the intermediate resources, so a throw at a later step still releases them; only the
 * finished descriptor passes to the caller.
 */
#include "foundation/SecurityUtils.h"

#include <memory>

#include "foundation/EncodedString.h"
#include "foundation/Exceptions.h"
#include "platform/error.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/scoped_handle.h"
#include "platform/security.h"
#include "platform/thread.h"
#include "platform/version.h"

namespace QXSecurityUtilsWin {
namespace {

// Integrity labels exist from major version 6 on.
bool HasIntegrityLevels() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  // A failed query counts as no integrity levels, so the label is left out.
  return GetVersionExA(&version) && version.dwMajorVersion >= 6;
}

}  // namespace

PSECURITY_DESCRIPTOR InitCurrentUserSecurityAttributes(SECURITY_ATTRIBUTES& attributes) {
  attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
  attributes.bInheritHandle = FALSE;

  HANDLE opened = nullptr;
  // TRUE checks access as the process rather than as the impersonated user; a thread without its
  // own token falls back to the process token.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &opened)) {
    // What a failing open left in its output is not trusted.
    opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
      throw QXException("unable to get current user token");
    }
  }
  // Closed on every path out of the operation.
  const ScopedHandle token(opened);

  DWORD size = 0;
  // The sizing call has no buffer, so only ERROR_INSUFFICIENT_BUFFER means that size was filled
  // in.
  if (GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    throw QXException("unable to get size of token info");
  }
  std::unique_ptr<BYTE[]> info(new BYTE[size]);
  if (!GetTokenInformation(token.get(), TokenUser, info.get(), size, &size)) {
    throw QXException("unable to get token info");
  }

  LPSTR systemText = nullptr;
  // User.Sid points into info, which must outlive this call.
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(info.get())->User.Sid, &systemText)) {
    throw QXException("unable to get string version of current token sid");
  }
  CEncodedString sid;
  {
    const CLocalFreeGuard systemCopy(systemText);
    sid = CEncodedString(systemText);
  }

  CEncodedString text("O:");
  // For SID S-1-5-7 this gives O:S-1-5-7D:(A;;GRGW;;;S-1-5-7), the owner followed by one entry
  // allowing generic read and write.
  text.append(sid).appendText("D:(A;;GRGW;;;").append(sid).appendText(")");
  if (HasIntegrityLevels()) text.appendText("S:(ML;;NW;;;LW)");

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ULONG length = 0;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(text.asAnsi(), SDDL_REVISION_1, &descriptor, &length)) {
    CEncodedString message("unable to create security descriptor from string ");
    message.append(text);
    throw QXException(message);
  }
  attributes.lpSecurityDescriptor = descriptor;
  return descriptor;
}

CLocalFreeGuard::~CLocalFreeGuard() {
  if (memory != nullptr) LocalFree(memory);
}

}  // namespace QXSecurityUtilsWin
