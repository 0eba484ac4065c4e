/*
 * Turns the call's option dictionary into a mail request, or into one sentence saying why it
 * cannot be. Options are read by name with their types checked, then each attachment becomes a
 * checked local path, and last the paths are checked together. One `error` string runs through the
 * readers, which report success by its being empty, so it must be empty on entry and the first
 * failure ends the reading.
 */
#include "tools/portal/ComposeOptions.h"

#include <charconv>
#include <vector>

#include "client/AttachmentCheck.h"
#include "client/PosternMailClient.h"

namespace {

// The value of option `name` when it has `type`; nullptr when absent. A
// present value of another type sets `error`.
GVariant* Lookup(GVariant* options, const char* name, const GVariantType* type, std::string& error) {
  // Asked for without a type, since a typed lookup returns null for a mismatch too and a wrong
  // type would pass as an absent option. The caller must unref the value returned.
  GVariant* value = g_variant_lookup_value(options, name, nullptr);
  if (value == nullptr) return nullptr;
  if (!g_variant_is_of_type(value, type)) {
    const std::string expected(g_variant_type_peek_string(type), g_variant_type_get_string_length(type));
    error = std::string("option \"") + name + "\" must be of type '" + expected + "', not '" +
            g_variant_get_type_string(value) + "'";
    g_variant_unref(value);
    return nullptr;
  }
  return value;
}

// An absent option leaves `out` as it was and counts as success.
bool ReadString(GVariant* options, const char* name, std::optional<std::string>& out, std::string& error) {
  GVariant* value = Lookup(options, name, G_VARIANT_TYPE_STRING, error);
  if (value != nullptr) {
    out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
  }
  return error.empty();
}

bool ReadStrings(GVariant* options, const char* name, std::vector<std::string>& out, std::string& error) {
  GVariant* value = Lookup(options, name, G_VARIANT_TYPE_STRING_ARRAY, error);
  if (value != nullptr) {
    gsize count = 0;
    // Only the array is newly allocated; the strings belong to `value`, so they are copied out
    // before it is released.
    const gchar** strings = g_variant_get_strv(value, &count);
    out.insert(out.end(), strings, strings + count);
    g_free(strings);
    g_variant_unref(value);
  }
  return error.empty();
}

}  // namespace

uint64_t ParentWindowHandle(const std::string& parentWindow) {
  constexpr std::string_view kX11 = "x11:";
  if (parentWindow.compare(0, kX11.size(), kX11) != 0) return 0;
  const char* first = parentWindow.data() + kX11.size();
  const char* last = parentWindow.data() + parentWindow.size();
  // from_chars takes no "0x" in base 16, so the prefix is skipped: "x11:0x1a" leaves "1a" and
  // gives 26. A bare "x11:0x" keeps its prefix, stops at the "x" and gives 0.
  if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) first += 2;
  uint64_t handle = 0;
  auto [end, failure] = std::from_chars(first, last, handle, 16);
  if (failure != std::errc() || end != last || first == last) return 0;
  return handle;
}

std::string AttachmentPath(const std::string& attachment, std::string& error) {
  std::string path;
  if (!attachment.empty() && attachment[0] == '/') {
    path = attachment;
  } else {
    gchar* host = nullptr;
    GError* failure = nullptr;
    gchar* decoded = g_filename_from_uri(attachment.c_str(), &host, &failure);
    if (decoded == nullptr) {
      error = "not a local file URI: " + std::string(failure->message);
      g_error_free(failure);
      return {};
    }
    path = decoded;
    g_free(decoded);
    const bool remote = host != nullptr && g_ascii_strcasecmp(host, "localhost") != 0;
    g_free(host);
    if (remote) {
      error = "a file URI of another host: " + attachment;
      return {};
    }
  }
  // The broker's request carries text, and ";" separates its attachment paths.
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
    error = "an attachment path that is not UTF-8";
    return {};
  }
  // Looked for after decoding, so a "%3B" in the URI is caught as well.
  if (path.find(';') != std::string::npos) {
    error = "an attachment path holding ';', which the broker's request cannot carry: " + path;
    return {};
  }
  // What the broker would not read, or read as nothing, is refused before it starts.
  if (std::string problem = AttachmentProblem(path, true); !problem.empty()) {
    error = problem;
    return {};
  }
  return path;
}

std::string ReadComposeOptions(GVariant* options, const std::string& parentWindow, SendMailRequest& request) {
  std::string error;
  std::optional<std::string> address, activationToken;
  std::vector<std::string> attachments;
  // The chain stops at the first bad option, so on failure `request` may already be partly filled.
  if (!ReadString(options, "address", address, error) || !ReadStrings(options, "addresses", request.to, error) ||
      !ReadStrings(options, "cc", request.cc, error) || !ReadStrings(options, "bcc", request.bcc, error) ||
      !ReadString(options, "subject", request.subject, error) || !ReadString(options, "body", request.message, error) ||
      !ReadStrings(options, "attachments", attachments, error) ||
      !ReadString(options, "activation_token", activationToken, error)) {
    return error;
  }
  // The single address goes ahead of the list: "a" with ["b", "c"] gives a, b, c. An empty one is
  // dropped.
  if (address && !address->empty()) request.to.insert(request.to.begin(), *address);
  for (const std::string& attachment : attachments) {
    std::string path = AttachmentPath(attachment, error);
    // An empty path is AttachmentPath's sign of failure, and `error` then holds the reason.
    if (path.empty()) return error;
    request.attachments.push_back(path);
  }
  // A mail that silently lacks files is not the one asked for.
  if (std::string problem = AttachmentPathsProblem(request.attachments); !problem.empty()) return problem;
  request.silent = false;
  request.parent = ParentWindowHandle(parentWindow);
  return {};
}
