// The MIME part of an attachment whose data is an open file: GMime writes its
// headers, and its base64 body is read, encoded (by GMime's encoder) and
// written here in blocks of a megabyte, each block written on a thread of its
// own while the next is read and encoded, holes of the file taken as zeros
// without being read. GMime's own path reads and writes 4 KiB at a time,
// seeks before each read, and runs a newline filter byte by byte over base64
// that has nothing for it to change; the bytes written are the same.
#pragma once

#include <gmime/gmime.h>

namespace postern::provider {

// A new part of the given type, to be given base64 as its encoding and a
// data wrapper (encoding "default") on a GMimeStreamFs of the file. Where it
// is written in another form (CRLF lines, another encoding or content), GMime
// writes it as any part.
GMimePart* NewBlockWrittenPart(const char* type, const char* subtype);

}  // namespace postern::provider
