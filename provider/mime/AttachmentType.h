// The Content-Type of an attachment, chosen from its file name and its bytes
// through the desktop's shared MIME database (GIO's content type guess), so
// that a receiver's mail program can show a PDF or a picture as what it is.
#pragma once

#include <string>

namespace postern::provider {

struct AttachmentType {
  // "type/subtype"; application/octet-stream only when neither the name nor
  // the bytes say anything.
  std::string mimeType;
  // "utf-8" for a text type whose bytes are all valid UTF-8, else empty: a
  // charset is left out rather than guessed wrong.
  std::string charset;
};

// `fd` is the attachment's open data file, read with pread from offset 0 (its
// own offset is left where it is); `fileName` is the name the receiver sees,
// may be empty. When the name and the bytes disagree, the bytes win unless
// the name's type is a kind of the bytes' type (a .docx is a zip file): a PNG
// named "report.pdf" is image/png. A file that cannot be read is typed by its
// name alone.
AttachmentType ChooseAttachmentType(const std::string& fileName, int fd);

}  // namespace postern::provider
