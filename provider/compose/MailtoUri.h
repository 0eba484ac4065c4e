// Percent-encoding for the URIs a mail program is handed: file:// URIs of
// attachments and RFC 6068 mailto: URIs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace postern::provider {

// `text` with every byte but RFC 3986's unreserved ones (A-Z a-z 0-9 - . _ ~)
// and those in `keep` written as %XX.
std::string PercentEncoded(std::string_view text, std::string_view keep = {});

// "file://" and the absolute path, percent-encoded but for its '/'.
std::string FileUri(std::string_view path);

struct MailtoFields {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::string body;
  // Paths sent as one attach= field each (Evolution's and xdg-email's form);
  // RFC 6068 itself has no such field.
  std::vector<std::string> attach;
};

// mailto:TO?cc=…&bcc=…&subject=…&body=…, each field percent-encoded (the
// addresses keep their '@'), fields left out when empty, line ends in the
// body written as %0D%0A.
std::string MailtoUri(const MailtoFields& fields);

}  // namespace postern::provider
