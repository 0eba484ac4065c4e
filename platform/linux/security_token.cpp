// Access tokens. Linux threads have no tokens of their own: a process's token
// is its effective uid, and a thread "impersonates" only through ImpersonateUid,
// which records a uid for the calling thread alone.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>

#include "platform/error.h"
#include "platform/extensions.h"
#include "platform/linux/kernel_object.h"
#include "platform/linux/sddl_layout.h"
#include "platform/linux/security_descriptor.h"
#include "platform/memory.h"
#include "platform/security.h"

namespace postern::platform {
namespace {

thread_local std::optional<uint32_t> impersonatedUid;

class Token final : public KernelObject {
 public:
  explicit Token(uint32_t uid) : uid(uid) {}
  const uint32_t uid;
};

sddl::Sid UserSid(uint32_t uid) { return sddl::Sid{22, {1, uid}}; }

BOOL OpenToken(uint32_t uid, PHANDLE token) {
  try {
    *token = RegisterHandle(std::make_shared<Token>(uid));
    return TRUE;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

}  // namespace

std::optional<uint32_t> ImpersonatedUid() { return impersonatedUid; }

}  // namespace postern::platform

using namespace postern::platform;

BOOL OpenThreadToken(HANDLE thread, DWORD /*desiredAccess*/, BOOL /*openAsSelf*/, PHANDLE token) {
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Impersonation is recorded per thread and readable only on that thread.
  if (thread != CurrentThreadPseudoHandle()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!impersonatedUid) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  return OpenToken(*impersonatedUid, token);
}

BOOL OpenProcessToken(HANDLE process, DWORD /*desiredAccess*/, PHANDLE token) {
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process != CurrentProcessPseudoHandle()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return OpenToken(static_cast<uint32_t>(geteuid()), token);
}

BOOL GetTokenInformation(HANDLE tokenHandle, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD infoLength,
                         LPDWORD returnLength) {
  auto token = LookupHandleAs<Token>(tokenHandle);
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (infoClass != TokenUser || returnLength == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A TOKEN_USER whose Sid points at the SID bytes that follow it in the buffer.
  std::vector<uint8_t> sid;
  sddl::WriteSid(UserSid(token->uid), sid);
  const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
  *returnLength = needed;
  if (info == nullptr || infoLength < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* bytes = static_cast<uint8_t*>(info);
  std::memcpy(bytes + sizeof(TOKEN_USER), sid.data(), sid.size());
  TOKEN_USER user{};
  user.User.Sid = bytes + sizeof(TOKEN_USER);
  user.User.Attributes = 0;
  std::memcpy(bytes, &user, sizeof user);
  return TRUE;
}

BOOL ConvertSidToStringSidA(PSID sid, LPSTR* text) {
  if (sid == nullptr || text == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The count byte bounds what ReadSid reads; the limit only caps that count.
  auto parsed = sddl::ReadSid(static_cast<const uint8_t*>(sid), 8 + 4 * sddl::kMaxSubAuthorities);
  if (!parsed) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  const std::string result = sddl::SidToString(*parsed);
  auto* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, result.size() + 1));
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(block, result.c_str(), result.size() + 1);
  *text = block;
  return TRUE;
}

BOOL ImpersonateUid(DWORD uid) {
  impersonatedUid = uid;
  return TRUE;
}

BOOL RevertToSelf() {
  impersonatedUid.reset();
  return TRUE;
}
