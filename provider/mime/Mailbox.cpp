#include "provider/mime/Mailbox.h"

#include <gmime/gmime.h>

#include <cctype>
#include <cstring>
#include <string>

#include "provider/base/GMimeLibrary.h"
#include "provider/base/Utf8Text.h"

namespace postern::provider {
namespace {

// The characters of a dot-atom's atoms (RFC 5322 atext), plus the bytes of
// UTF-8 characters (RFC 6532). Looked up in a string_view: strchr would find
// a NUL byte as the terminator of its set.
bool IsAtomCharacter(unsigned char c) {
  constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~";
  return std::isalnum(c) || kSpecials.find(static_cast<char>(c)) != std::string_view::npos || c >= 0x80;
}

bool IsDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '.') {
      if (text[i - 1] == '.') return false;
    } else if (!IsAtomCharacter(c)) {
      return false;
    }
  }
  return true;
}

bool IsDomain(std::string_view text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    for (char c : text.substr(1, text.size() - 2)) {
      if (c == '[' || c == ']' || c == '\\' || std::isspace(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }
  if (!IsDotAtom(text)) return false;
  for (unsigned char c : text) {
    if (c < 0x80 && !std::isalnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

// Dot-separated runs of `extra` and ASCII letters and digits, none empty.
bool IsAsciiDotted(std::string_view text, std::string_view extra) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '.' ? text[i - 1] == '.' : c >= 0x80 || (!std::isalnum(c) && extra.find(c) == std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

// An address GMime's parser gives back as written, with no name: ASCII
// local@domain of letters, digits and a few specials, and no "xn--" in the
// domain (GMime turns such a label into Unicode). Most typed and listed
// addresses are so, and the parser costs several objects each.
bool IsPlainAsciiAddress(std::string_view text) {
  const size_t at = text.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view domain = text.substr(at + 1);
  if (!IsAsciiDotted(text.substr(0, at), "._+-") || !IsAsciiDotted(domain, ".-")) return false;
  for (size_t i = 0; i + 4 <= domain.size(); ++i) {
    if ((domain[i] | 0x20) == 'x' && (domain[i + 1] | 0x20) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view Trim(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

bool IsAddressSpec(std::string_view text) {
  // A NUL would end the address wherever it is passed on as C text:
  // "root\0@bank.example" would be "root", an account of this machine.
  if (HasControlCharacter(text)) return false;
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos) return false;
  return IsDotAtom(text.substr(0, at)) && IsDomain(text.substr(at + 1));
}

std::optional<std::string> ParseMailbox(std::string_view text, std::string* name) {
  text = Trim(text);
  // GMime reads C text: a NUL would hide what follows it.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  if (IsPlainAsciiAddress(text)) {
    if (name != nullptr) name->clear();
    return std::string(text);
  }
  InitialiseGMime();
  InternetAddressList* list = internet_address_list_parse(nullptr, std::string(text).c_str());
  std::optional<std::string> address;
  std::string displayName;
  if (list != nullptr && internet_address_list_length(list) == 1) {
    InternetAddress* parsed = internet_address_list_get_address(list, 0);
    const char* written = INTERNET_ADDRESS_IS_MAILBOX(parsed)
                              ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(parsed))
                              : nullptr;
    // GMime takes what it can ("Jane" as an address without a domain, "a\t@b"
    // or "a (x)@b" as a@b): only local@domain as written in the text is one.
    if (written != nullptr && IsAddressSpec(written) && text.find(written) != std::string_view::npos) {
      address = written;
      const char* given = internet_address_get_name(parsed);
      if (given != nullptr) displayName = Trim(given);
    }
  }
  if (list != nullptr) g_object_unref(list);
  if (address && name != nullptr) *name = WithoutControls(displayName);
  return address;
}

std::string FormatMailbox(std::string_view name, std::string_view address) {
  const std::string trimmed(Trim(name));
  if (trimmed.empty() || trimmed == address) return std::string(address);
  InitialiseGMime();
  InternetAddress* mailbox = internet_address_mailbox_new(trimmed.c_str(), std::string(address).c_str());
  char* written = internet_address_to_string(mailbox, nullptr, FALSE);
  std::string formatted = written != nullptr ? written : std::string(address);
  g_free(written);
  g_object_unref(mailbox);
  return formatted;
}

}  // namespace postern::provider
