// What one ComposeEmail call of the portal's Email interface asks for, read into
// the broker's "SendMail" request and checked before any broker starts.
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>

#include "client/PosternMailClient.h"

// Reads the call's a{sv} options into `request` (non-silent, parent from
// `parentWindow`). Options of unknown names are passed over, so that a newer
// frontend's additions do not fail the call. Returns an empty string, or why
// the call cannot be composed: an option of the wrong type, an attachment that
// is not a local file URI (or absolute path) naming a regular file, a path that
// is not UTF-8 or that the request cannot carry.
std::string ReadComposeOptions(GVariant* options, const std::string& parentWindow, SendMailRequest& request);

// "x11:HEX" gives the X window's number; any other form, or a number that
// does not parse, gives 0 (no owner window).
uint64_t ParentWindowHandle(const std::string& parentWindow);

// The local path an attachment names: a "file://" URI (no host, or
// "localhost"), percent-decoded, or an absolute path as it stands. Empty and
// `error` set otherwise.
std::string AttachmentPath(const std::string& attachment, std::string& error);
