// Writes a ComposedMessage as an RFC 5322 MIME message with GMime: From, To,
// Cc, Bcc (for a transport run with -t, which removes it; the three folded
// here as GMime folds them, FoldedAddresses.h), Date, Message-ID,
// Subject (RFC 2047 when not ASCII), a text/plain UTF-8 body, and each
// attachment as base64 with Content-Disposition attachment, an RFC 2231 file
// name and the Content-Type of its name and bytes (AttachmentType.h). Attachment data is read from its file while the
// message is written, a block at a time, never whole.
#pragma once

#include "provider/base/StoreStatus.h"
#include "provider/mime/ComposedMessage.h"

namespace postern::provider {

// How attachment bodies are written: in blocks of a megabyte
// (AttachmentBody.h), or through GMime's own filters, which write the same
// bytes 4 KiB at a time and are kept to show that they are the same.
enum class AttachmentBodies { InBlocks, ThroughGMimeFilters };

// How the To, Cc and Bcc headers are written: folded here when every address
// of the header has its domain in ASCII form and GMime is of the series
// whose rules FoldedAddresses.h follows, or through one GMime address object
// an address, which writes the same bytes and is kept to show that they are
// the same (and for the other domains, which GMime converts through IDNA).
enum class AddressHeaders { FoldedHere, ThroughGMimeObjects };

// Writes to the open descriptor `fd` (not closed). EINVAL for a message that
// must not be written (a recipient address with spaces or control
// characters); the errno of a failing read or write otherwise.
StoreStatus WriteMime(const ComposedMessage& message, int fd, AttachmentBodies bodies = AttachmentBodies::InBlocks,
                      AddressHeaders addresses = AddressHeaders::FoldedHere);

}  // namespace postern::provider
