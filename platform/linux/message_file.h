// Messages larger than one packet travel in sealed memory files: the writer
// copies the message into a memfd, seals it against every change and sends the
// descriptor on an empty packet; the reader takes the whole file as the message.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/linux/scoped_fd.h"

namespace postern::platform {

// The largest message a pipe end takes in a memory file: the broker's bound on
// a response, so that the largest response passes both ways.
constexpr size_t kLargestFileMessage = size_t{1} << 28;

// A new memory file holding the bytes, sealed against shrinking, growing,
// writing and further sealing; invalid, with errno set, on failure.
ScopedFd SealedMessageFile(const void* bytes, size_t count);

// The size of the message in a received descriptor; nullopt unless it is a
// readable memory file with all four seals and at most kLargestFileMessage
// bytes.
std::optional<size_t> SealedMessageSize(int fd);

// Copies count bytes from offset of a message file; false when the file gave
// fewer.
bool ReadMessageFile(int fd, size_t offset, void* buffer, size_t count);

}  // namespace postern::platform
