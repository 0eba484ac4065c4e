// The profile's contacts read once for everyone who uses them at the same
// time: the address book that resolved a message's recipients and the message
// that expands its lists when it is written share one book, parsed and indexed
// once, as long as the files' texts are still those it was read from (they are
// read again and compared each time, which costs far less than parsing them).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "provider/contacts/ContactBook.h"

namespace postern::provider {

// The book of `path` as ContactBook::Load reads it, with Load's warnings on
// `warnings` (repeated when the book is shared). The book lives while someone
// holds it; the last one read is shared while it does.
std::shared_ptr<const ContactBook> SharedContacts(const std::string& path, std::ostream& warnings);

}  // namespace postern::provider
