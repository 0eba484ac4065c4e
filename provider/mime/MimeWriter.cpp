#include "provider/mime/MimeWriter.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "provider/base/GMimeLibrary.h"
#include "provider/mime/AttachmentBody.h"
#include "provider/mime/AttachmentType.h"
#include "provider/mime/FoldedAddresses.h"
#include "provider/mime/GivenHeaderValues.h"
#include "provider/mime/Mailbox.h"

namespace postern::provider {
namespace {

// GObject references released at scope end.
template <typename T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

struct FreeFormatOptions {
  void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};

// Valid UTF-8 (bad sequences become U+FFFD) with control characters, which
// would break or forge header lines, as spaces.
std::string headerText(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  for (char& c : result) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return result;
}

// An address goes into headers as it is, and a -t transport takes its
// recipients from there: nothing that could end it or start another, and
// nothing without "@" and a domain, which a local transport would deliver to
// an account of this machine.
bool plainAddress(const std::string& address) {
  if (!IsAddressSpec(address)) return false;
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7f || std::strchr("<>,;\"()\\", c) != nullptr) return false;
  }
  return true;
}

// An address as an error message shows it: control characters, NUL among
// them, as '?', so that the message shows where they were.
std::string shownAddress(std::string address) {
  for (char& c : address) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return address;
}

std::string bodyText(const std::string& body) {
  gchar* valid = g_utf8_make_valid(body.data(), static_cast<gssize>(body.size()));
  std::string result;
  result.reserve(body.size());
  for (const char* c = valid; *c != '\0'; ++c) {
    if (c[0] == '\r' && c[1] == '\n') continue;
    result.push_back(*c);
  }
  g_free(valid);
  return result;
}

// Names and file names that are not ASCII are encoded as UTF-8, where GMime
// would take the smallest charset that holds them.
constexpr const char* kCharset = "utf-8";

void setParameterCharset(GMimeParamList* parameters, const char* name) {
  GMimeParam* parameter = parameters != nullptr ? g_mime_param_list_get_parameter(parameters, name) : nullptr;
  if (parameter != nullptr) g_mime_param_set_charset(parameter, kCharset);
}

// Whether the domain of `address` is its own ASCII form: letters, digits,
// hyphens and dots, no label that is an A-label already ("xn--", which the
// conversion decodes and checks) and no final dot (which it drops).
bool asciiFormDomain(const std::string& address) {
  const size_t at = address.rfind('@');
  if (at == std::string::npos || at + 1 == address.size() || address.back() == '.') return false;
  bool labelStart = true;
  for (size_t i = at + 1; i < address.size(); ++i) {
    const char c = address[i];
    if (labelStart && address.size() - i >= 4 && (c | 0x20) == 'x' && (address[i + 1] | 0x20) == 'n' &&
        address[i + 2] == '-' && address[i + 3] == '-') {
      return false;
    }
    if (c != '.' && c != '-' && !g_ascii_isalnum(c)) return false;
    labelStart = c == '.';
  }
  return true;
}

// Into a list of its own, not the message's: the message writes its header
// again at every change of its list, which for n recipients added one by one
// is quadratic.
void addMailbox(InternetAddressList* list, const std::string& name, const std::string& address) {
  GPtr<InternetAddress> mailbox(internet_address_mailbox_new(name.c_str(), address.c_str()));
  // The charset is that of the name's encoded words: an address alone has none.
  if (!name.empty()) internet_address_set_charset(mailbox.get(), kCharset);
  // GMime writes each address with its domain in ASCII form, converting it
  // through IDNA when first asked, which for an ASCII domain gives it back
  // unchanged at the cost of a Unicode normalisation: such a domain is given
  // as its own form (the mailbox's public field for it, freed with it).
  if (asciiFormDomain(address)) INTERNET_ADDRESS_MAILBOX(mailbox.get())->idn_addr = g_strdup(address.c_str());
  internet_address_list_add(list, mailbox.get());
}

std::string messageIdDomain(GMimeMessage* message) {
  InternetAddressList* from = g_mime_message_get_from(message);
  if (internet_address_list_length(from) > 0) {
    InternetAddress* first = internet_address_list_get_address(from, 0);
    if (INTERNET_ADDRESS_IS_MAILBOX(first)) {
      const char* address = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first));
      const char* at = address != nullptr ? std::strrchr(address, '@') : nullptr;
      if (at != nullptr && at[1] != '\0') return at + 1;
    }
  }
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "localhost";
}

// The recipients' headers, indexed by RecipientKind.
constexpr std::pair<GMimeAddressType, const char*> kRecipientHeaders[] = {
    {GMIME_ADDRESS_TYPE_TO, "To"}, {GMIME_ADDRESS_TYPE_CC, "Cc"}, {GMIME_ADDRESS_TYPE_BCC, "Bcc"}};

StoreStatus setAddresses(GMimeMessage* mime, const ComposedMessage& message, AddressHeaders addresses,
                         GivenHeaderValues& given) {
  if (!message.from.empty()) {
    const StoreStatus invalid =
        StoreStatus::Failure(EINVAL, "the From address is not valid: \"" + shownAddress(message.from) + "\"");
    // GMime reads C text: a NUL would hide what follows it.
    if (message.from.find('\0') != std::string::npos) return invalid;
    GPtr<InternetAddressList> from(internet_address_list_parse(nullptr, message.from.c_str()));
    if (!from || internet_address_list_length(from.get()) == 0) return invalid;
    for (int i = 0; i < internet_address_list_length(from.get()); ++i) {
      InternetAddress* address = internet_address_list_get_address(from.get(), i);
      const char* plain = INTERNET_ADDRESS_IS_MAILBOX(address)
                              ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))
                              : nullptr;
      if (plain == nullptr || !plainAddress(plain)) return invalid;
      internet_address_set_charset(address, kCharset);
    }
    internet_address_list_append(g_mime_message_get_from(mime), from.get());
  }
  // A header is folded here when each of its domains is in ASCII form.
  bool foldedHere[3] = {};
  for (bool& folded : foldedHere) {
    folded = addresses == AddressHeaders::FoldedHere && FoldedAddresses::FoldsLikeTheLoadedGMime();
  }
  for (const Recipient& recipient : message.recipients) {
    if (!plainAddress(recipient.address)) {
      return StoreStatus::Failure(EINVAL,
                                  "a recipient's address is not valid: \"" + shownAddress(recipient.address) + "\"");
    }
    if (!asciiFormDomain(recipient.address)) foldedHere[static_cast<size_t>(recipient.kind)] = false;
  }
  FoldedAddresses folded[3] = {FoldedAddresses(kRecipientHeaders[0].second),
                               FoldedAddresses(kRecipientHeaders[1].second),
                               FoldedAddresses(kRecipientHeaders[2].second)};
  GPtr<InternetAddressList> lists[3] = {GPtr<InternetAddressList>(internet_address_list_new()),
                                        GPtr<InternetAddressList>(internet_address_list_new()),
                                        GPtr<InternetAddressList>(internet_address_list_new())};
  for (const Recipient& recipient : message.recipients) {
    const auto kind = static_cast<size_t>(recipient.kind);
    const std::string name = recipient.displayName.empty() ? std::string() : headerText(recipient.displayName);
    if (foldedHere[kind]) {
      folded[kind].add(name, recipient.address);
    } else {
      addMailbox(lists[kind].get(), name, recipient.address);
    }
  }
  // Each header is then written once, in the order GMime would add them.
  for (size_t kind = 0; kind < 3; ++kind) {
    const auto& [type, header] = kRecipientHeaders[kind];
    if (foldedHere[kind] && !folded[kind].empty()) {
      given.set(mime, header, folded[kind].take());
    } else if (internet_address_list_length(lists[kind].get()) > 0) {
      internet_address_list_append(g_mime_message_get_addresses(mime, type), lists[kind].get());
    }
  }
  return StoreStatus::Success();
}

GMimeObject* textPart(const std::string& body) {
  const std::string text = bodyText(body);
  GMimePart* part = GMIME_PART(g_mime_text_part_new_with_subtype("plain"));
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, content.get());
  // 7bit when it can be, else quoted-printable, which stays readable as text.
  // (GMime answers "default" for text that needs no encoding.)
  GMimeContentEncoding encoding = g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT);
  encoding = encoding == GMIME_CONTENT_ENCODING_DEFAULT || encoding == GMIME_CONTENT_ENCODING_7BIT
                 ? GMIME_CONTENT_ENCODING_7BIT
                 : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
  g_mime_part_set_content_encoding(part, encoding);
  return GMIME_OBJECT(part);
}

// The part reads its data from the open file each time it is written. A
// descriptor given is duplicated for the stream, which closes its own; the
// stream starts at offset 0 whatever the shared offset says, and seeks there
// before each write.
StoreStatus attachmentPart(const Attachment& attachment, AttachmentBodies bodies, GMimeObject*& created) {
  const bool given = attachment.dataFd >= 0;
  const int fd =
      given ? fcntl(attachment.dataFd, F_DUPFD_CLOEXEC, 0) : open(attachment.dataPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    const std::string what = given ? "an open data file" : "\"" + attachment.dataPath + "\"";
    return StoreStatus::Failure(error, "attachment data " + what + ": " + std::strerror(error));
  }
  const AttachmentType type = ChooseAttachmentType(attachment.fileName, fd);
  GPtr<GMimeStream> stream(g_mime_stream_fs_new_with_bounds(fd, 0, -1));
  const size_t slash = type.mimeType.find('/');
  const std::string major = type.mimeType.substr(0, slash);
  const std::string minor = type.mimeType.substr(slash + 1);
  GMimePart* part = bodies == AttachmentBodies::InBlocks ? NewBlockWrittenPart(major.c_str(), minor.c_str())
                                                         : g_mime_part_new_with_type(major.c_str(), minor.c_str());
  if (!type.charset.empty()) {
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", type.charset.c_str());
  }
  GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, content.get());
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  g_mime_object_set_disposition(GMIME_OBJECT(part), GMIME_DISPOSITION_ATTACHMENT);
  created = GMIME_OBJECT(part);
  const std::string name = headerText(attachment.fileName);
  if (!name.empty()) {
    g_mime_part_set_filename(part, name.c_str());
    setParameterCharset(g_mime_content_disposition_get_parameters(g_mime_object_get_content_disposition(created)),
                        "filename");
    setParameterCharset(g_mime_content_type_get_parameters(g_mime_object_get_content_type(created)), "name");
  }
  return StoreStatus::Success();
}

StoreStatus buildBody(GMimeMessage* mime, const ComposedMessage& message, AttachmentBodies bodies) {
  if (message.attachments.empty()) {
    GPtr<GMimeObject> text(textPart(message.body));
    g_mime_message_set_mime_part(mime, text.get());
    return StoreStatus::Success();
  }
  GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  if (!message.body.empty()) {
    GPtr<GMimeObject> text(textPart(message.body));
    g_mime_multipart_add(mixed.get(), text.get());
  }
  for (const Attachment& attachment : message.attachments) {
    GMimeObject* part = nullptr;
    StoreStatus status = attachmentPart(attachment, bodies, part);
    if (!status.ok()) return status;
    GPtr<GMimeObject> owned(part);
    g_mime_multipart_add(mixed.get(), part);
  }
  g_mime_message_set_mime_part(mime, GMIME_OBJECT(mixed.get()));
  return StoreStatus::Success();
}

}  // namespace

StoreStatus WriteMime(const ComposedMessage& message, int fd, AttachmentBodies bodies, AddressHeaders addresses) {
  InitialiseGMime();
  GPtr<GMimeMessage> mime(g_mime_message_new(TRUE));
  GivenHeaderValues given;
  StoreStatus status = setAddresses(mime.get(), message, addresses, given);
  if (!status.ok()) return status;
  g_mime_message_set_subject(mime.get(), headerText(message.subject).c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(mime.get(), now);
  g_date_time_unref(now);
  gchar* id = g_mime_utils_generate_message_id(messageIdDomain(mime.get()).c_str());
  g_mime_message_set_message_id(mime.get(), id);
  g_free(id);
  status = buildBody(mime.get(), message, bodies);
  if (!status.ok()) return status;

  // The descriptor stays the caller's; writes go out in blocks, in order (a
  // pipe stream neither seeks nor syncs, so any descriptor will do; flushing
  // to disk is the caller's).
  GPtr<GMimeStream> file(g_mime_stream_pipe_new(fd));
  g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(file.get()), FALSE);
  GPtr<GMimeStream> out(g_mime_stream_buffer_new(file.get(), GMIME_STREAM_BUFFER_BLOCK_WRITE));
  std::unique_ptr<GMimeFormatOptions, FreeFormatOptions> options(g_mime_format_options_new());
  g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_UNIX);
  g_mime_format_options_set_param_encoding_method(options.get(), GMIME_PARAM_ENCODING_METHOD_RFC2231);
  errno = 0;
  if (given.write(mime.get(), options.get(), out.get()) < 0 || g_mime_stream_flush(out.get()) != 0) {
    const int error = errno != 0 ? errno : EIO;
    return StoreStatus::Failure(error, std::string("the message cannot be written: ") + std::strerror(error));
  }
  return StoreStatus::Success();
}

}  // namespace postern::provider
