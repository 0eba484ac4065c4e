// A GMime message written with the raw values of some of its headers given
// as text. GMime sets a header's raw text only by parsing it back into its
// objects (g_mime_header_set_raw_value makes the message parse an address
// header into one object an address), so a given value is kept here and
// written in its header's place, the rest of the message as GMime writes it.
#pragma once

#include <gmime/gmime.h>

#include <string>
#include <utility>
#include <vector>

namespace postern::provider {

class GivenHeaderValues {
 public:
  // `value` is what follows the colon of header `name`, its final newline
  // included (LF lines: the write turns them into the options' newline, as
  // it does GMime's own values). Its place is that of the message's header
  // of that name, or a new one at the end of its headers, where GMime would
  // add the header now. GMime must not be given a value for it as well.
  void set(GMimeMessage* message, const char* name, std::string value);
  // The message as g_mime_object_write_to_stream writes it, the given
  // values in their places: the bytes written, or -1. The message's part
  // must have been built, not parsed (its headers carry no offsets), as
  // GMime then writes the message's headers first and the part's after.
  ssize_t write(GMimeMessage* message, GMimeFormatOptions* options, GMimeStream* stream) const;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

}  // namespace postern::provider
