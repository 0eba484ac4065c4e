#include "mail/MessageAttachment.h"

#include <cstdint>
#include <string>

#include "ipc/BrokerPolicyChecker.h"
#include "mail/AttachmentPaths.h"
#include "mail/MapiObject.h"
#include "mail/MessageText.h"
#include "mapi/Flags.h"
#include "mapi/Guids.h"
#include "mapi/Tags.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "platform/shell.h"

namespace {

BrokerPolicyChecker* policyChecker(CMapiRequestContext& context) {
  return context.mapiObject != nullptr ? context.mapiObject->policyChecker : nullptr;
}

bool mayRead(CMapiRequestContext& context, const std::u16string& path) {
  BrokerPolicyChecker* checker = policyChecker(context);
  return checker == nullptr || checker->isPathAllowed(path.c_str());
}

// The path was put to the policy broker before the open, and a symbolic link
// put in its place or in place of one of its folders meanwhile would lead the
// open elsewhere. So what was opened is judged by where it really is: the path
// that was checked, or one that the policy broker allows as well.
bool openedWhatWasAllowed(CMapiRequestContext& context, HANDLE file, const std::u16string& checked) {
  BrokerPolicyChecker* checker = policyChecker(context);
  if (checker == nullptr) return true;
  std::u16string real(checked.size() + 1, u'\0');
  DWORD length = GetFinalPathNameByHandleW(file, real.data(), static_cast<DWORD>(real.size()), FILE_NAME_NORMALIZED);
  if (length >= real.size()) {
    real.assign(length, u'\0');
    length = GetFinalPathNameByHandleW(file, real.data(), static_cast<DWORD>(real.size()), FILE_NAME_NORMALIZED);
  }
  if (length == 0 || length >= real.size()) return false;
  real.resize(length);
  return real == checked || checker->isPathAllowed(real.c_str());
}

// The whole text in the ANSI code page; false when it cannot be converted.
bool toAnsi(const char16_t* text, std::string& ansi) {
  if (text == nullptr) return false;
  int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  ansi.assign(static_cast<size_t>(bytes), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, ansi.data(), bytes, nullptr, nullptr) != bytes) return false;
  return true;
}

// Method, file name and display name; the names switch to their 8-bit tags
// when MAPI refuses wide text for them.
void setNames(CMapiRequestContext& context, LPATTACH attachment, const std::u16string& path) {
  SPropValue values[3] = {};
  values[0].ulPropTag = PR_ATTACH_METHOD;
  values[0].Value.l = ATTACH_BY_VALUE;
  std::u16string fileName = AttachmentFileName(path);
  values[1].ulPropTag = PR_ATTACH_FILENAME_W;
  values[1].Value.lpszW = fileName.data();
  // Without a display name the third value stays all zero.
  SHFILEINFOW info{};
  if (SHGetFileInfoW(path.c_str(), 0, &info, sizeof info, SHGFI_DISPLAYNAME) != 0) {
    values[2].ulPropTag = PR_DISPLAY_NAME_W;
    values[2].Value.lpszW = info.szDisplayName;
  }

  ScopedBuffer<SPropProblemArray> problems(context.allocator);
  context.status = attachment->SetProps(3, values, problems.out());
  if (context.status < 0 || FindProblem(problems.get(), MAPI_E_BAD_CHARWIDTH) == nullptr) return;
  std::string ansiFileName;
  std::string ansiDisplayName;
  if (!toAnsi(values[1].Value.lpszW, ansiFileName) || !toAnsi(values[2].Value.lpszW, ansiDisplayName)) return;
  values[1].ulPropTag = PR_ATTACH_FILENAME_A;
  values[1].Value.lpszA = ansiFileName.data();
  values[2].ulPropTag = PR_DISPLAY_NAME_A;
  values[2].Value.lpszA = ansiDisplayName.data();
  attachment->SetProps(3, values, nullptr);
}

// The file's size now; false when it cannot be told.
bool fileSize(HANDLE file, uint64_t& size) {
  DWORD high = 0;
  SetLastError(ERROR_SUCCESS);
  const DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return false;
  size = (static_cast<uint64_t>(high) << 32) | low;
  return true;
}

// Copies the `size` bytes the file had when it was opened, chunk by chunk,
// writing each chunk until the stream has taken all of it. Bytes the file
// gained since are not read: a file that grows for good would keep the
// request open and fill the store. False when the stream holds less than
// `size` bytes: a read ended early (the file shrank meanwhile, at whatever
// point, before the first read too) or failed, or a write took nothing or
// failed. The message must then not go out as if it held the file; a file
// that was empty when opened is an empty attachment.
bool copyFile(CMapiRequestContext& context, HANDLE file, uint64_t size, LPSTREAM stream, FileChunk& buffer) {
  for (uint64_t written = 0; written < size;) {
    const uint64_t left = size - written;
    const auto wanted = static_cast<DWORD>(left < buffer.size() ? left : buffer.size());
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), wanted, &read, nullptr) || read == 0) return false;
    for (DWORD offset = 0; offset < read;) {
      ULONG taken = 0;
      context.status = stream->Write(buffer.data() + offset, read - offset, &taken);
      if (context.status >= 0 && taken == 0) context.status = SENDMAIL_E_ATTACHMENT_DATA;
      if (context.status < 0) return false;
      taken = taken < read - offset ? taken : read - offset;
      offset += taken;
      written += taken;
    }
  }
  return true;
}

}  // namespace

void AttachmentInProgress::closeFile() {
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
}

void AttachmentInProgress::abandon() {
  if (stream) stream->Commit(0);
  stream.reset();
  closeFile();
  attachment.reset();
}

bool AttachFile(CMapiRequestContext& context, LPMESSAGE message, const std::u16string& path, FileChunk& buffer,
                AttachmentInProgress& progress) {
  if (!mayRead(context, path)) return true;
  ULONG number = 0;
  context.status = message->CreateAttach(nullptr, 0, &number, progress.attachment.out());
  if (context.status < 0 || !progress.attachment) {
    progress.attachment.reset();
    return true;
  }
  setNames(context, progress.attachment.get(), path);

  bool whole = true;
  LPUNKNOWN opened = nullptr;
  context.status = progress.attachment->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_WRITE,
                                                     MAPI_CREATE | MAPI_MODIFY, &opened);
  if (context.status >= 0 && opened != nullptr) {
    *progress.stream.out() = static_cast<IStream*>(opened);
    progress.file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // The size is taken at once: the check of what was opened may ask the
    // policy broker, and the file may change meanwhile.
    uint64_t size = 0;
    const bool sized = progress.file != INVALID_HANDLE_VALUE && fileSize(progress.file, size);
    if (progress.file != INVALID_HANDLE_VALUE && !openedWhatWasAllowed(context, progress.file, path)) {
      progress.closeFile();
    }
    if (progress.file == INVALID_HANDLE_VALUE) {
      context.status = SENDMAIL_E_ATTACHMENT_DATA;
    } else {
      whole = sized && copyFile(context, progress.file, size, progress.stream.get(), buffer);
      if (!whole && context.status >= 0) context.status = SENDMAIL_E_ATTACHMENT_DATA;
      progress.closeFile();
    }
    progress.stream->Commit(0);
    progress.stream.reset();
  }
  progress.attachment->SaveChanges(0);
  progress.attachment.reset();
  return whole;
}
