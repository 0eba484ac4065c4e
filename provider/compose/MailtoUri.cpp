#include "provider/compose/MailtoUri.h"

namespace postern::provider {
namespace {

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string joinedAddresses(const std::vector<std::string>& addresses) {
  std::string joined;
  for (const std::string& address : addresses) {
    if (!joined.empty()) joined += ',';
    // A comma within an address becomes %2C, so bare commas only separate addresses.
    joined += PercentEncoded(address, "@");
  }
  return joined;
}

// RFC 6068 wants CRLF line ends in a body, whatever the text had.
std::string withCrlf(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The '\r' of a pair is dropped and its '\n' writes both: "a\r\nb\rc" becomes "a\r\nb\r\nc".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string PercentEncoded(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isUnreserved(c) || keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      // A plain char may be negative, which would index outside kHex. The bytes C3 A9 give
      // "%C3%A9".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string FileUri(std::string_view path) { return "file://" + PercentEncoded(path, "/"); }

std::string MailtoUri(const MailtoFields& fields) {
  std::string uri = "mailto:" + joinedAddresses(fields.to);
  char separator = '?';
  const auto add = [&](const char* name, const std::string& encoded) {
    if (encoded.empty()) return;
    uri += separator;
    uri += name;
    uri += '=';
    uri += encoded;
    // The first field written follows '?', whichever it is; later ones follow '&'.
    separator = '&';
  };
  add("cc", joinedAddresses(fields.cc));
  add("bcc", joinedAddresses(fields.bcc));
  add("subject", PercentEncoded(fields.subject));
  add("body", PercentEncoded(withCrlf(fields.body)));
  for (const std::string& path : fields.attach) add("attach", PercentEncoded(path, "/"));
  return uri;
}

}  // namespace postern::provider
