// Writes a ComposedMessage as an RFC 5322 MIME message with GMime: From, To,
// Cc, Bcc (for a transport run with -t, which removes it), Date, Message-ID,
// Subject (RFC 2047 when not ASCII), a text/plain UTF-8 body, and each
// attachment as base64 with Content-Disposition attachment, an RFC 2231 file
// name and the Content-Type of its name and bytes (AttachmentType.h). Attachment data is read from its file while the
// message is written, a chunk at a time, never whole.
#pragma once

#include "provider/base/StoreStatus.h"
#include "provider/mime/ComposedMessage.h"

namespace postern::provider {

// Writes to the open descriptor `fd` (not closed). EINVAL for a message that
// must not be written (a recipient address with spaces or control
// characters); the errno of a failing read or write otherwise.
StoreStatus WriteMime(const ComposedMessage& message, int fd);

}  // namespace postern::provider
