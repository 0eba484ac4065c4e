// The runtime's reentrant tokenizer, with the checks of its validating form.
#include <cstring>

#include "platform/crt.h"
#include "platform/linux/crt_invalid_parameter.h"

char* strtok_s(char* text, const char* delimiters, char** context) {
  if (context == nullptr) {
    postern_crt::invalidParameter(u"context != NULL", u"strtok_s", EINVAL_CRT);
    return nullptr;
  }
  if (delimiters == nullptr) {
    postern_crt::invalidParameter(u"delimit != NULL", u"strtok_s", EINVAL_CRT);
    return nullptr;
  }
  if (text == nullptr && *context == nullptr) {
    postern_crt::invalidParameter(u"string != NULL || *context != NULL", u"strtok_s", EINVAL_CRT);
    return nullptr;
  }
  // A text starts a new scan; null resumes where `*context` points.
  char* position = text != nullptr ? text : *context;
  // Skipping leading delimiters means that no empty token is returned: ",a,,b" split at "," gives
  // "a", then "b", then null.
  position += std::strspn(position, delimiters);
  if (*position == '\0') {
    *context = position;
    return nullptr;
  }
  char* token = position;
  position += std::strcspn(position, delimiters);
  // The delimiter is overwritten in the caller's text. At the end of the text the position stays
  // on the terminator, so the next call returns null.
  if (*position != '\0') *position++ = '\0';
  *context = position;
  return token;
}
