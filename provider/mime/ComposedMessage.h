// A message as composed through MAPI, in plain terms, ready to be written as
// MIME. Texts are UTF-8. Attachment data is not held here: each attachment
// names the file (under the store's tmp/) its data was written to, or holds
// it open, and it is read only while the message is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace postern::provider {

enum class RecipientKind { To, Cc, Bcc };

struct Recipient {
  // May be empty: the address alone is written.
  std::string displayName;
  // An internet address ("a@b"); distribution lists are already expanded.
  std::string address;
  RecipientKind kind = RecipientKind::To;
};

struct Attachment {
  // The name the receiver sees (PR_ATTACH_FILENAME); may be empty.
  std::string fileName;
  // The file holding the data, when dataFd is -1.
  std::string dataPath;
  // The data's size in bytes (for limits and progress; the file is what is written).
  uint64_t size = 0;
  // An open descriptor of the data, e.g. one made by
  // MessageStore::createDataFile (which has no path); read from offset 0,
  // never closed here.
  int dataFd = -1;
};

// Maildir flags, kept in the delivered file's name (":2,DS").
enum MessageFlag : unsigned {
  kFlagNone = 0,
  kFlagDraft = 1u << 0,    // D
  kFlagFlagged = 1u << 1,  // F
  kFlagPassed = 1u << 2,   // P
  kFlagReplied = 1u << 3,  // R
  kFlagSeen = 1u << 4,     // S
  kFlagTrashed = 1u << 5,  // T
};

struct ComposedMessage {
  // "Name <a@b>" or "a@b"; empty: no From header (a sendmail-compatible
  // transport then adds the user's).
  std::string from;
  std::vector<Recipient> recipients;
  std::string subject;
  // text/plain; CRLF line ends are written as LF.
  std::string body;
  std::vector<Attachment> attachments;
  // Flags of the message itself; delivery adds those of its folder (Sent: S, Drafts: D).
  unsigned flags = kFlagNone;
};

}  // namespace postern::provider
