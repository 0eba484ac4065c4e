// One file attached to a new message: the policy checker is asked first, and a
// refused file is never opened; the file's names go into the attachment's
// properties and its bytes through a stream, in chunks of one fixed buffer.
#pragma once

#include <array>
#include <string>

#include "mail/MapiRequestContext.h"
#include "mail/ScopedMapi.h"
#include "mapi/Interfaces.h"
#include "platform/types.h"

// The one buffer every attachment's data passes through.
constexpr size_t kFileChunkBytes = 4096;
using FileChunk = std::array<BYTE, kFileChunkBytes>;

// What is open of the attachment being written. When an exception ends the
// composition, abandon() commits the stream, closes the file and releases the
// attachment without saving it.
class AttachmentInProgress {
 public:
  AttachmentInProgress() = default;
  ~AttachmentInProgress() { abandon(); }
  AttachmentInProgress(const AttachmentInProgress&) = delete;
  AttachmentInProgress& operator=(const AttachmentInProgress&) = delete;

  void abandon();
  void closeFile();

  ScopedInterface<IAttach> attachment;
  ScopedInterface<IStream> stream;
  HANDLE file = INVALID_HANDLE_VALUE;
};

// The attachment steps for one path. Results of the MAPI calls are stored in
// context.status; a file that cannot be opened, or a stream that takes no bytes,
// sets SENDMAIL_E_ATTACHMENT_DATA. The attachment is saved even without its
// data or names. Nothing is thrown for MAPI or file failures. The copy takes
// the size the file had when it was opened, no more. False when the copy of an
// opened file fell short of that size (the file shrank meanwhile, a read or a
// write failed, the stream took nothing), with context.status saying why: the
// message then holds less than the file and must not go out as if it held it.
bool AttachFile(CMapiRequestContext& context, LPMESSAGE message, const std::u16string& path, FileChunk& buffer,
                AttachmentInProgress& progress);
