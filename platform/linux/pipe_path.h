// Where a pipe lives: "\\.\pipe\NAME" (prefix in any case) is the socket file
// EscapeObjectName(NAME) in the pipe directory, which is $POSTERN_PIPE_DIR,
// else $XDG_RUNTIME_DIR/postern, else /tmp/postern-<uid>. The directory is
// made with mode 0700 when missing; an existing one must be a real directory
// of the user without group or other permissions. Socket paths name the
// directory by its canonical path.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace postern::platform {

// True when the path starts with the pipe prefix.
bool IsPipePath(std::string_view ansiPath);

// The socket file of a pipe path; on failure an empty string and the error:
// ERROR_INVALID_NAME (no prefix, empty name, too long for a socket address)
// or ERROR_ACCESS_DENIED (the directory fails its checks).
std::string PipeSocketPath(std::string_view ansiPath, DWORD& error);

// Whether some process listens on the socket file at this path, found from
// the kernel's table of Unix sockets, so that no connection is left behind.
bool SocketPathIsListening(const std::string& socketPath);

// Whether this process has instances of the pipe at this socket file.
bool ProcessServesPipe(const std::string& socketPath);

}  // namespace postern::platform
