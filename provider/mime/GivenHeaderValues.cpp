/*
 * Writes a message's header block by walking GMime's header list and swapping in ready-made text
 * where a name matches. set() makes sure the list has an entry to mark the place and queues the
 * text; write() must then get the same message. The message's headers and its part's pass through
 * a newline filter, while the blank line and the content go straight to the caller's stream. A
 * failure gives -1, when some of the message may already be out.
 */
#include "provider/mime/GivenHeaderValues.h"

#include <memory>

namespace postern::provider {
namespace {

struct Unref {
  void operator()(GMimeStream* stream) const { g_object_unref(stream); }
};

// A short write counts as a failure too, and `total` grows only when all of the text was taken.
bool writeAll(GMimeStream* stream, const std::string& text, ssize_t& total) {
  if (g_mime_stream_write(stream, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
  total += static_cast<ssize_t>(text.size());
  return true;
}

bool writeHeader(GMimeHeader* header, GMimeFormatOptions* options, GMimeStream* stream, ssize_t& total) {
  const ssize_t written = g_mime_header_write_to_stream(header, options, stream);
  if (written < 0) return false;
  total += written;
  return true;
}

}  // namespace

void GivenHeaderValues::set(GMimeMessage* message, const char* name, std::string value) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
  // A header without a value holds the place and is not written (as those a
  // new message sets aside for the usual order).
  if (!g_mime_header_list_contains(headers, name)) g_mime_header_list_append(headers, name, nullptr, nullptr);
  values_.emplace_back(name, std::move(value));
}

ssize_t GivenHeaderValues::write(GMimeMessage* message, GMimeFormatOptions* options, GMimeStream* stream) const {
  if (values_.empty()) return g_mime_object_write_to_stream(GMIME_OBJECT(message), options, stream);
  ssize_t total = 0;
  {
    // The headers go through the newline filter of the options, as GMime writes them.
    std::unique_ptr<GMimeStream, Unref> filtered(g_mime_stream_filter_new(stream));
    GMimeFilter* newlines = g_mime_format_options_create_newline_filter(options, FALSE);
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), newlines);
    // The filter stream holds its own reference once the filter is added, so this one is given up
    // here.
    g_object_unref(newlines);
    std::vector<bool> written(values_.size());
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
      GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
      const char* name = g_mime_header_get_name(header);
      // This comes before the lookup, so a value given for a hidden header is left out as well.
      if (g_mime_format_options_is_hidden_header(options, name)) continue;
      size_t given = 0;
      // Finds the first unused value of this name, ignoring case. With two values queued for one
      // name, the first header of that name takes the first value and the next such header the
      // second.
      while (given < values_.size() && (written[given] || g_ascii_strcasecmp(values_[given].first.c_str(), name) != 0))
        ++given;
      if (given < values_.size()) {
        written[given] = true;
        const std::string field = std::string(g_mime_header_get_raw_name(header)) + ":";
        if (!writeAll(filtered.get(), field, total) || !writeAll(filtered.get(), values_[given].second, total)) {
          return -1;
        }
      } else if (!writeHeader(header, options, filtered.get(), total)) {
        return -1;
      }
    }
    if (GMimeObject* part = g_mime_message_get_mime_part(message)) {
      GMimeHeaderList* partHeaders = g_mime_object_get_header_list(part);
      for (int i = 0; i < g_mime_header_list_get_count(partHeaders); ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(partHeaders, i);
        if (g_mime_format_options_is_hidden_header(options, g_mime_header_get_name(header))) continue;
        if (!writeHeader(header, options, filtered.get(), total)) return -1;
      }
    }
  }
  // The blank line, then the content as the message writes it after its headers.
  if (!writeAll(stream, g_mime_format_options_get_newline(options), total)) return -1;
  const ssize_t content = g_mime_object_write_content_to_stream(GMIME_OBJECT(message), options, stream);
  return content < 0 ? -1 : total + content;
}

}  // namespace postern::provider
